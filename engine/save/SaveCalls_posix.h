#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "FileSystem_posix.h"
#include "SaveSystem.h"

// The POSIX calls of the save, shared by SaveSystem_posix.cpp, TargetFile_posix.cpp and
// NewFile_posix.cpp.

class TPosixTarget final : public TTargetFile {
 public:
  explicit TPosixTarget(const std::string& path);

  const TTargetLook& Look() const override { return look_; }
  bool NewFileCouldTakeAll() const override;
  void OpenForWriting() override;
  bool Lock() override { return true; }
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) override;
  void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes,
               std::size_t& written) override;
  bool CutTo(std::uint64_t size) override;
  void Flush() override;
  void LetGo() override {}

  // What a new file is given of the target's.
  const struct stat& Original() const { return original_; }
  // The target for reading its attributes, which reads no content (so its access time stays);
  // not valid where it cannot be read.
  const TDescriptor& Readable() const { return readable_; }
  // The folder has the sticky bit and neither it nor the file is the saver's: the rename needs
  // the right to act for the file's owner, which the new file, once given that owner, shows.
  bool RenameActsForOwner() const { return renameActsForOwner_; }

 private:
  void LookAtName(const std::string& path);
  void LookAtFolder();
  void LookAtFile();

  TTargetLook look_;
  TDescriptor file_;  // the target, opened without access to its content (O_PATH)
  TDescriptor readable_;
  TDescriptor writable_;        // once OpenForWriting opened it
  std::uint64_t position_ = 0;  // writable_'s
  struct stat original_ {};
  struct stat opened_ {};         // as OpenForWriting found it
  bool throughOpenFile_ = false;  // the name reached the file through /proc's link to it
  bool renameActsForOwner_ = false;
  bool onOverlay_ = false;
};

class TPosixNewFile final : public TNewFile {
 public:
  TPosixNewFile(const std::string& folder, const std::string& forName, TNewFileKind kind,
                bool trial, bool ownerOnly);
  ~TPosixNewFile() override;
  TPosixNewFile(const TPosixNewFile&) = delete;
  TPosixNewFile& operator=(const TPosixNewFile&) = delete;

  // Whether the folder let the file be made.
  bool Made() const { return fd_.Valid(); }

  TCarryOutcome Carry(const TTargetFile& target, TCarryStage stage) override;
  void CarryAsBackupOf(const std::string& path) override;
  void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  void Flush() override;
  TNaming Name(const std::string& name, bool replace) override;
  void Settle() override;
  std::int32_t Delete() override;
  void Keep() override { kept_ = true; }
  std::string Path() const override { return name_.empty() ? hidden_ : name_; }

 private:
  void MakeHiddenName(const std::function<bool(const std::string&)>& place);
  TNaming NameOverPlaceholder(const std::string& name);

  std::string folder_;
  std::string forName_;
  TDescriptor fd_;
  // Keeps an unnamed file alive once fd_ is closed for its naming, whose close reports the last
  // write errors of some file systems.
  TDescriptor alive_;
  std::uint64_t position_ = 0;  // fd_'s
  std::string hidden_;          // the hidden name, once the file has one
  std::string name_;            // the name Name gave it
  bool kept_ = false;
};

class TPosixSaveSystem final : public TSaveSystem {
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

// Whether folder only grows (append-only, chattr +a): a name made in it can never be taken away.
bool FolderOnlyGrows(const std::string& folder);
