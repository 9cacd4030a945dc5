#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "FileSystem_win32.h"
#include "SaveSystem.h"

// What the Win32 save calls share (SaveSystem_win32.cpp, TargetFile_win32.cpp, NewFile_win32.cpp).

// A folder's name in the form that the save passes around: without its last "\", but for a
// drive's root.
std::string FolderName(const std::wstring& folder);
// The folder with its last "\", as names are made in it.
std::wstring Within(const std::string& folder);

// The target, open for reading and writing and shared with every other program, from the look
// until a replace lets it go, or to the end of a write in place.
class TSystemTargetFile final : public TTargetFile {
 public:
  const TTargetLook& Look() const override { return look; }
  bool NewFileCouldTakeAll() const override { return false; }
  void OpenForWriting() override;
  bool Lock() override;
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) override;
  void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes,
               std::size_t& written) override;
  bool CutTo(std::uint64_t size) override;
  void Flush() override;
  void LetGo() override;

  TTargetLook look;
  // The file's own name, as the system spells it: a short name, another case or a symbolic link
  // on the way is resolved, so that a replace leaves the name as it was.
  std::wstring path;
  THandle file;
  BY_HANDLE_FILE_INFORMATION original{};
  bool opened = false;  // for writing, so that a lock stays until the save ends
  bool locked = false;
};

// Looks at the file at path, as TSaveSystem::OpenTarget.
std::unique_ptr<TTargetFile> LookAt(const std::string& path);

// Makes a new file, as TSaveSystem::MakeNewFile.
std::unique_ptr<TNewFile> MakeFile(const std::string& folder, const std::string& forName,
                                   TNewFileKind kind, bool trial);
