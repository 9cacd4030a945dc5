#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "FileSystem_win32.h"
#include "SaveSystem.h"

// The Win32 calls of the save, shared by SaveSystem_win32.cpp, TargetFile_win32.cpp and
// NewFile_win32.cpp.

class TWin32Target final : public TTargetFile {
 public:
  explicit TWin32Target(const std::string& path);

  const TTargetLook& Look() const override { return look_; }
  bool NewFileCouldTakeAll() const override { return false; }
  void OpenForWriting() override;
  bool Lock() override;
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) override;
  void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes,
               std::size_t& written) override;
  bool CutTo(std::uint64_t size) override;
  void Flush() override;
  void LetGo() override { file_ = THandle(); }

  // What a new file is given of the target's.
  const BY_HANDLE_FILE_INFORMATION& Original() const { return original_; }
  // The target, open for reading and writing and shared with every other program, from the look
  // until a replace lets it go, or to the end of a write in place.
  const THandle& File() const { return file_; }
  // Its own name, as the system spells it (a short name, another case or a symbolic link on the
  // way resolved), in the system's form.
  const std::wstring& SystemName() const { return path_; }

 private:
  void LookAtName(const std::wstring& given);
  void LookAtFolder();
  void LookAtFile();

  TTargetLook look_;
  std::wstring path_;
  THandle file_;
  BY_HANDLE_FILE_INFORMATION original_{};
  bool opened_ = false;  // for writing, so that its lock stays until the save ends
  bool locked_ = false;
};

class TWin32NewFile final : public TNewFile {
 public:
  TWin32NewFile(const std::string& folder, const std::string& forName, TNewFileKind kind,
                bool trial);
  ~TWin32NewFile() override;
  TWin32NewFile(const TWin32NewFile&) = delete;
  TWin32NewFile& operator=(const TWin32NewFile&) = delete;

  // Whether the folder let the file be made.
  bool Made() const { return file_.Valid(); }

  TCarryOutcome Carry(const TTargetFile& target, TCarryStage stage) override;
  void CarryAsBackupOf(const std::string& path) override;
  void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  void Flush() override;
  TNaming Name(const std::string& name, bool replace) override;
  void Settle() override;
  std::int32_t Delete() override;
  void Keep() override;
  std::string Path() const override { return name_.empty() ? UserPath(hidden_) : name_; }

 private:
  void MakeHiddenName(const std::function<bool(const std::wstring&)>& place,
                      const wchar_t* extension);
  bool TakeFileSystemAttributes(const TWin32Target& target) const;
  bool TakeSecurity(const TWin32Target& target);
  bool TakeStreams(const TWin32Target& target);
  void Mark();
  void Unmark();

  std::string folder_;
  std::string forName_;
  THandle file_;
  std::wstring hidden_;  // the hidden name
  std::string name_;     // the name Name gave it
  bool kept_ = false;
  // Marked for deletion from when it is made until right before its rename: a replace's file and
  // a backup, so that a kill leaves nothing.
  bool marking_ = false;
  bool marked_ = false;
};

class TWin32SaveSystem final : public TSaveSystem {
 public:
  std::unique_ptr<TTargetFile> OpenTarget(const std::string& path) override;
  TFileIdentity IdentityAt(const std::string& path) override;
  std::string FolderOf(const std::string& path) override;
  std::unique_ptr<TNewFile> MakeNewFile(const std::string& folder, const std::string& forName,
                                        TNewFileKind kind, bool trial, bool ownerOnly) override;
  std::string StateFolder() override;
  bool FolderThere(const std::string& folder) override;
  std::int32_t FolderRefusal(const std::string& folder) override;
  void MakeFolders(const std::string& folder, std::vector<std::string>& made) override;
  void RemoveFolder(const std::string& folder) override;
  void FlushFolder(const std::string& folder) override;
};

// A folder's name as the save passes it: without its last "\", but for a drive's root.
std::string FolderName(const std::wstring& folder);
// The folder in the system's form, with its last "\", as names are made in it.
std::wstring Within(const std::string& folder);
