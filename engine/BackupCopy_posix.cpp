#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>

#include "BackupCopy.h"
#include "FileSystem_posix.h"
#include "InOutError.h"
#include "SaveCalls_posix.h"
#include "SaveSequence.h"

namespace {

// Whether this process may act for the owner of a file of uid, as a sticky folder asks of one who
// takes another's file out of it: CAP_FOWNER, over an id of its own user namespace (one that the
// namespace does not map shows as the overflow id, which is not within its map).
bool MayActForOwner(uid_t uid) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0 ||
      (data[CAP_FOWNER / 32].effective & (1U << (CAP_FOWNER % 32))) == 0) {
    return false;
  }
  std::ifstream map("/proc/self/uid_map");
  for (std::uint64_t inside = 0, outside = 0, count = 0; map >> inside >> outside >> count;) {
    if (uid >= inside && uid - inside < count) {
      return true;
    }
  }
  return false;
}

}  // namespace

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
  // The name that the backup takes must fit the folder's file system, as its rename would find.
  if (const long longest = pathconf(folder.c_str(), _PC_NAME_MAX);
      longest > 0 && NameOf(place.Name).size() > static_cast<std::size_t>(longest)) {
    throw EInOutError(CodeOfErrno(ENAMETOOLONG, place.Name));
  }
  // On overlayfs a new file, even an unnamed one, copies its folder up into the upper layer: the
  // dry run asks instead of trying.
  const TDescriptor opened(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const bool onOverlay = opened.Valid() && OnOverlay(opened.Get());
  // Elsewhere the backup's new file is made as the save makes it, and let go at once: unnamed
  // where the folder takes one, else under a hidden name, which is removed again. What the
  // folder refuses (a /proc folder of an administrator's /dev/fd/N, say) is found so.
  bool made = false;
  if (onOverlay) {
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      RaiseErrno(place.Name);
    }
  } else {
    try {
      const std::unique_ptr<TNewFile> trial =
          SystemSaveCalls().MakeNewFile(folder, path, nkBackup, true, true);
      if (!trial) {
        throw EInOutError(CodeOfErrno(EACCES, place.Name));
      }
      made = trial->Path().empty();
    } catch (const EInOutError& error) {
      throw EInOutError(error.ErrorCode);
    }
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
       (home.stx_mode & S_ISVTX) != 0 && existing.stx_uid != geteuid() &&
       home.stx_uid != geteuid() && !MayActForOwner(existing.stx_uid))) {
    throw EInOutError(CodeOfErrno(EPERM, place.Name));
  }
}

std::string MakeBackup(const std::string& path, const TBackupPlace& place,
                       std::span<const std::uint8_t> bytes) {
  return MakeBackupWith(SystemSaveCalls(), path, place, bytes);
}
