#include <windows.h>

#include "BackupCopy.h"
#include "FileSystem_win32.h"
#include "InOutError.h"
#include "WideText.h"

namespace {

// The names in folder (which ends in "\"), as the system gives them; none where it cannot be
// read.
std::vector<std::wstring> NamesIn(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    return names;
  }
  do {
    names.emplace_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

// Whether name begins with prefix, letters compared as the file system compares them, without
// regard to case.
bool StartsWithName(const std::wstring& name, const std::wstring& prefix) {
  return name.size() > prefix.size() &&
         CompareStringOrdinal(name.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                              static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

// The new file under a name of its own beside the backup's, deleted again unless it was put in
// place.
class TNewBackup {
 public:
  explicit TNewBackup(const std::wstring& backup) {
    path_ = CreateHiddenName(
        ParentFolder(backup), NameOf(backup), L".tmp", [&](const std::wstring& candidate) {
          file_ = THandle(CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
          return file_.Valid();
        });
  }
  ~TNewBackup() {
    file_ = THandle();
    if (!placed_) {
      DeleteFileW(path_.c_str());
    }
  }
  TNewBackup(const TNewBackup&) = delete;
  TNewBackup& operator=(const TNewBackup&) = delete;

  HANDLE Handle() const { return file_.Get(); }
  const std::wstring& Path() const { return path_; }
  void Close() { file_.Close(); }
  // Moves the file to name, replacing what is there unless numbered; false where numbered and
  // name is taken.
  bool PutAt(const std::wstring& name, bool numbered) {
    const DWORD replace = numbered ? 0 : MOVEFILE_REPLACE_EXISTING;
    if (MoveFileExW(path_.c_str(), name.c_str(), replace | MOVEFILE_WRITE_THROUGH)) {
      placed_ = true;
      return true;
    }
    const DWORD error = GetLastError();
    if (numbered && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
      return false;
    }
    RaiseLastError();
  }

 private:
  std::wstring path_;
  THandle file_;
  bool placed_ = false;
};

}  // namespace

TBackupPlace BackupPlace(const std::string& path, TBackupControl control,
                         const std::string& suffix) {
  std::vector<std::string> numbers;
  if (control == bcNumbered || control == bcExisting) {
    try {
      const std::wstring system = SystemPath(path);
      const std::wstring name = NameOf(system);
      for (const std::wstring& each : NamesIn(ParentFolder(system))) {
        if (StartsWithName(each, name)) {
          if (std::string number = BackupNumberIn(Utf8FromWide(each.substr(name.size())));
              !number.empty()) {
            numbers.push_back(std::move(number));
          }
        }
      }
    } catch (const EInOutError&) {
    }
  }
  return PlaceAmong(path, control, suffix, numbers);
}

bool BackupWouldReplace(const std::string& name, const TFileIdentity& identity) {
  const std::wstring system = SystemPath(name);
  if (SameFile(IdentityAt(system), identity)) {
    return true;
  }
  // The name itself where it is a link, not the file it leads to.
  const THandle link(CreateFileW(
      system.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  return link.Valid() && GetFileInformationByHandle(link.Get(), &info) &&
         SameFile(IdentityOf(link.Get(), info), identity);
}

void CheckBackup(const std::string& path, const TBackupPlace& place) {
  if (GetFileAttributesW(SystemPath(path).c_str()) == INVALID_FILE_ATTRIBUTES) {
    RaiseLastError();
  }
  // The new file is made, and deleted again through its own handle as it closes.
  const std::wstring backup = SystemPath(place.Name);
  CreateHiddenName(ParentFolder(backup), NameOf(backup), L".tmp", [](const std::wstring& name) {
    return THandle(CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr))
        .Valid();
  });
  if (place.Numbered) {
    return;
  }
  // A simple backup replaces what has its name, which a folder or a read-only file does not let.
  const DWORD existing = GetFileAttributesW(backup.c_str());
  if (existing != INVALID_FILE_ATTRIBUTES &&
      (existing & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    throw EInOutError(ERROR_ACCESS_DENIED);
  }
}

std::string MakeBackup(const std::string& path, const TBackupPlace& place,
                       std::span<const std::uint8_t> bytes) {
  const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    RaiseLastError();
  }
  TBackupPlace at = place;
  TNewBackup backup(SystemPath(at.Name));
  WriteAll(backup.Handle(), bytes.data(), bytes.size());
  if (!FlushFileBuffers(backup.Handle())) {
    RaiseLastError();
  }
  backup.Close();
  // The attributes that the user set (hidden, archive, ...); read-only would keep the next simple
  // backup from replacing this one.
  constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                         FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  if (!SetFileAttributesW(backup.Path().c_str(),
                          (attributes & kept) == 0 ? FILE_ATTRIBUTE_NORMAL : attributes & kept)) {
    RaiseLastError();
  }
  for (int attempt = 0; !backup.PutAt(SystemPath(at.Name), at.Numbered); ++attempt) {
    if (attempt == 100) {
      throw EInOutError(ERROR_FILE_EXISTS);
    }
    at = NextNumberedPlace(path, at);
  }
  return at.Name;
}
