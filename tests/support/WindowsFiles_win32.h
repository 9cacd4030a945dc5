#pragma once

#include <filesystem>
#include <string>

// Files as the tests need them made on Windows, and as wine makes them.

// Makes a symbolic link at link to target: under wine a Unix link (made by ln), which wine shows
// as a plain file.
void MakeSymbolicLink(const std::filesystem::path& link, const std::filesystem::path& target);

// The 8.3 short name of the file at path, as the system gives it.
std::filesystem::path ShortPathOf(const std::filesystem::path& path);

// Makes a file at a \\?\ path, exactly as written (with a trailing dot, say), holding text.
void WriteExactly(const std::wstring& path, const std::string& text);

// While it lives, the folder lets this process list and enter it and write the files in it, but
// make no new file there (its access list says so; wine turns it into the folder's mode).
class TFolderClosedToNewFiles {
 public:
  explicit TFolderClosedToNewFiles(const std::filesystem::path& folder);
  ~TFolderClosedToNewFiles();
  TFolderClosedToNewFiles(const TFolderClosedToNewFiles&) = delete;
  TFolderClosedToNewFiles& operator=(const TFolderClosedToNewFiles&) = delete;

 private:
  std::filesystem::path folder_;
};

// While it lives, LOCALAPPDATA names folder (or is unset, where folder is empty).
class TLocalAppData {
 public:
  explicit TLocalAppData(const std::filesystem::path& folder);
  ~TLocalAppData();
  TLocalAppData(const TLocalAppData&) = delete;
  TLocalAppData& operator=(const TLocalAppData&) = delete;

 private:
  std::wstring saved_;
  bool wasSet_ = false;
};
