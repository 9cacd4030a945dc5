#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "TempFolder.h"

// Files as the tests need them made on Windows, and as wine makes them.

// Makes a symbolic link at link to target: under wine a Unix link (made by ln), which wine shows
// as a plain file.
void MakeSymbolicLink(const std::filesystem::path& link, const std::filesystem::path& target);

// The 8.3 short name of the file at path, as the system gives it.
std::filesystem::path ShortPathOf(const std::filesystem::path& path);

// Makes a file at a \\?\ path, exactly as written (with a trailing dot, say), holding text.
void WriteExactly(const std::wstring& path, const std::string& text);

// Makes a file at path beside one whose name differs only in case (B.CAT beside b.cat), holding
// text, as a case-sensitive folder holds them: under wine a Unix file (moved there by mv), on
// Windows one made with POSIX semantics.
void WriteCaseTwin(const std::filesystem::path& path, const std::string& text);

// The content at path, read as another program reads it: empty where nothing is there, nothing
// where the read is refused because the file is locked.
std::optional<TBytes> SeenAt(const std::filesystem::path& path);

// The access list of the file at path, as SDDL text ("D:(A;;FA;;;SY)..."), with its protection.
std::wstring AccessListOf(const std::filesystem::path& path);
// Gives the file at path the access list in SDDL text.
void SetAccessListOf(const std::filesystem::path& path, const std::wstring& list);
// The owner of the file at path, as SDDL text of a SID.
std::wstring OwnerOf(const std::filesystem::path& path);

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
