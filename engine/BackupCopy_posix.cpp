#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "BackupCopy.h"
#include "FileSystem_posix.h"
#include "InOutError.h"

namespace {

// The folder part of path with its "/", as the hidden names take it; empty for a bare name.
std::string FolderPrefix(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Whether folder only grows (append-only, chattr +a): a name made in it can never be taken away
// again, so no hidden name may be made there.
bool OnlyGrows(const std::string& folder) {
  struct statx info {};
  return statx(AT_FDCWD, folder.c_str(), 0, 0, &info) == 0 &&
         (info.stx_attributes & info.stx_attributes_mask & STATX_ATTR_APPEND) != 0;
}

// The new file, unnamed where the file system allows it and otherwise under a hidden name,
// which is removed again unless the file was put in place.
class TNewBackup {
 public:
  TNewBackup(const std::string& path, const std::string& errorPath) : errorPath_(errorPath) {
    folder_ = ParentFolder(path);
    onlyGrows_ = OnlyGrows(folder_);
    if (ProcessFdsVisible()) {
      fd_ = TDescriptor(open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    }
    if (!fd_.Valid()) {
      RefuseHiddenNameWhereTheFolderOnlyGrows();
      hidden_ = CreateHiddenName(
          FolderPrefix(path), NameOf(path), errorPath, [this](const std::string& candidate) {
            fd_ = TDescriptor(open(candidate.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                                   0600));
            return fd_.Valid();
          });
    }
  }
  ~TNewBackup() {
    if (!hidden_.empty()) {
      unlink(hidden_.c_str());
    }
  }
  TNewBackup(const TNewBackup&) = delete;
  TNewBackup& operator=(const TNewBackup&) = delete;

  int Fd() const { return fd_.Get(); }
  const std::string& Folder() const { return folder_; }

  // Puts the file at name, replacing what is there unless numbered; false where numbered and name
  // is taken.
  bool PutAt(const std::string& name, bool numbered) {
    if (hidden_.empty()) {
      // A numbered name is linked straight to the file, which fails where the name is taken.
      if (numbered) {
        return Link(ProcessFdPath(fd_.Get()), name, AT_SYMLINK_FOLLOW);
      }
      RefuseHiddenNameWhereTheFolderOnlyGrows();
      hidden_ = CreateHiddenName(
          FolderPrefix(name), NameOf(name), errorPath_, [this](const std::string& candidate) {
            return linkat(AT_FDCWD, ProcessFdPath(fd_.Get()).c_str(), AT_FDCWD, candidate.c_str(),
                          AT_SYMLINK_FOLLOW) == 0;
          });
    }
    if (!numbered) {
      if (rename(hidden_.c_str(), name.c_str()) != 0) {
        RaiseErrno(errorPath_);
      }
      hidden_.clear();
      return true;
    }
    if (renameat2(AT_FDCWD, hidden_.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
      hidden_.clear();
      return true;
    }
    if (errno == EEXIST) {
      return false;
    }
    if (errno != EINVAL && errno != ENOSYS) {
      RaiseErrno(errorPath_);
    }
    // A file system that cannot rename without replacing: a second link, then the hidden name
    // taken away.
    if (!Link(hidden_, name, 0)) {
      return false;
    }
    unlink(hidden_.c_str());
    hidden_.clear();
    return true;
  }

 private:
  void RefuseHiddenNameWhereTheFolderOnlyGrows() const {
    if (onlyGrows_) {
      throw EInOutError(CodeOfErrno(EPERM, errorPath_));
    }
  }
  // Links from to name; false where name is taken.
  bool Link(const std::string& from, const std::string& name, int flags) {
    if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), flags) == 0) {
      return true;
    }
    if (errno != EEXIST) {
      RaiseErrno(errorPath_);
    }
    return false;
  }

  std::string errorPath_;
  std::string folder_;
  bool onlyGrows_ = false;
  TDescriptor fd_;
  std::string hidden_;
};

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
  if ((!place.Numbered || !made) && OnlyGrows(folder)) {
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
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    RaiseErrno(path);
  }
  TNewBackup backup(path, place.Name);
  WriteAll(backup.Fd(), bytes.data(), bytes.size(), place.Name);
  // The file's owner and group where the process may give them (an administrator; a member of
  // the group), its permissions in any case, without set-id bits, which a copy has no use for.
  // Where the group cannot be given, the backup's group is the process's, which gets no access
  // that the file's own group had; the owner's bits serve the process, which could read the file.
  mode_t mode = info.st_mode & 0777;
  if (fchown(backup.Fd(), info.st_uid, info.st_gid) != 0 &&
      fchown(backup.Fd(), static_cast<uid_t>(-1), info.st_gid) != 0) {
    mode &= ~static_cast<mode_t>(070);
  }
  if (fchmod(backup.Fd(), mode) != 0) {
    RaiseErrno(place.Name);
  }
  Flush(backup.Fd(), place.Name);
  TBackupPlace at = place;
  for (int attempt = 0; !backup.PutAt(at.Name, at.Numbered); ++attempt) {
    if (attempt == 100) {
      throw EInOutError(CodeOfErrno(EEXIST, at.Name));
    }
    at = NextNumberedPlace(path, at);
  }
  try {
    FlushFolder(backup.Folder(), at.Name);
  } catch (const EInOutError& error) {
    throw EBackupNotFlushed(error, at.Name);
  }
  return at.Name;
}
