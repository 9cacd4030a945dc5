#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "BackupCopy.h"
#include "FileSystem_posix.h"
#include "InOutError.h"
#include "SaveCalls_posix.h"
#include "SaveSequence.h"

TBackupPlace BackupPlace(const std::string& path, TBackupControl control,
                         const std::string& suffix) {
  std::vector<std::string> numbers;
  if (control == bcNumbered || control == bcExisting) {
    const std::string name = NameOf(path);
    if (DIR* folder = opendir(ParentFolder(path).c_str())) {
      while (const dirent* entry = readdir(folder)) {
        const std::string_view each = entry->d_name;
        if (each.size() > name.size() && each.starts_with(name)) {
          if (std::string number = BackupNumberIn(each.substr(name.size())); !number.empty()) {
            numbers.push_back(std::move(number));
          }
        }
      }
      closedir(folder);
    }
  }
  return PlaceAmong(path, control, suffix, numbers);
}

bool BackupWouldReplace(const std::string& name, const TFileIdentity& identity) {
  struct stat info {};
  if (lstat(name.c_str(), &info) == 0 && SameFile(IdentityOf(info), identity)) {
    return true;
  }
  return stat(name.c_str(), &info) == 0 && SameFile(IdentityOf(info), identity);
}

void CheckBackup(const std::string& path, const TBackupPlace& place) {
  const std::string folder = ParentFolder(path);
  bool made = false;
  if (ProcessFdsVisible()) {
    made = TDescriptor(open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600)).Valid();
  }
  // Where the unnamed file is refused, the backup is made under a hidden name in the folder.
  if (!made && faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    RaiseErrno(place.Name);
  }
  // Only a numbered backup on an unnamed file is put at its name without a hidden name, which a
  // folder that only grows would keep.
  if ((!place.Numbered || !made) && FolderOnlyGrows(folder)) {
    throw EInOutError(CodeOfErrno(EPERM, place.Name));
  }
  struct statx existing {};
  if (place.Numbered || statx(AT_FDCWD, place.Name.c_str(), AT_SYMLINK_NOFOLLOW,
                              STATX_TYPE | STATX_UID, &existing) != 0) {
    return;
  }
  // A simple backup replaces what has its name, which a folder, an append-only or immutable file,
  // or a sticky folder's file of another user does not allow.
  constexpr std::uint64_t fixed = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
  if (S_ISDIR(existing.stx_mode)) {
    throw EInOutError(CodeOfErrno(EISDIR, place.Name));
  }
  struct statx home {};
  if ((existing.stx_attributes & existing.stx_attributes_mask & fixed) != 0 ||
      (statx(AT_FDCWD, folder.c_str(), 0, STATX_MODE | STATX_UID, &home) == 0 &&
       (home.stx_mode & S_ISVTX) != 0 && geteuid() != 0 && existing.stx_uid != geteuid() &&
       home.stx_uid != geteuid())) {
    throw EInOutError(CodeOfErrno(EPERM, place.Name));
  }
}

std::string MakeBackup(const std::string& path, const TBackupPlace& place,
                       std::span<const std::uint8_t> bytes) {
  return MakeBackupWith(SystemSaveCalls(), path, place, bytes);
}
