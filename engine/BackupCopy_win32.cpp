#include <windows.h>

#include "BackupCopy.h"
#include "FileSystem_win32.h"
#include "InOutError.h"
#include "SaveSequence.h"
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
  // The backup's own new file, made on trial beside the target, as the backup makes it, and
  // deleted again through its own handle.
  TSaveSystem& system = SystemSaveCalls();
  if (!system.MakeNewFile(system.FolderOf(path), path, nkBackup, true, true)) {
    throw EInOutError(ERROR_ACCESS_DENIED);
  }
  if (place.Numbered) {
    return;
  }
  // A simple backup replaces what has its name, which a folder or a read-only file does not let.
  const DWORD existing = GetFileAttributesW(SystemPath(place.Name).c_str());
  if (existing != INVALID_FILE_ATTRIBUTES &&
      (existing & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    throw EInOutError(ERROR_ACCESS_DENIED);
  }
}

std::string MakeBackup(const std::string& path, const TBackupPlace& place,
                       std::span<const std::uint8_t> bytes) {
  return MakeBackupWith(SystemSaveCalls(), path, place, bytes);
}
