#include "SaveCalls_posix.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>

#include "InOutError.h"

namespace {

// Errors of an O_TMPFILE open that say only that the file system or kernel has no unnamed files.
bool LacksUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

// Errors that say the new file may not be given what the target has: a reason to write the
// target in place instead.
bool CannotCarry(int error) {
  return error == EPERM || error == EACCES || error == ENOTSUP || error == EINVAL ||
         error == ENOTTY || error == ENOSYS;
}

// False where the system refuses to give the new file what the target has; any other failure
// raises.
bool Refused(const std::string& path) {
  if (CannotCarry(errno)) {
    return false;
  }
  RaiseErrno(path);
}

// Errors of a link or rename that say the file may not stand in the target's place as it is.
bool RefusesThePlace(int error) {
  return error == EXDEV || error == EPERM;
}

bool SetAttribute(int fd, const std::string& name, const std::string& value,
                  const std::string& path) {
  return fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) == 0 || Refused(path);
}

// Gives the new file at fd, while it is still empty (some flags, as no copy-on-write, take only
// then), the target's inode flags and project. False where the system refuses them, or gives the
// file others (a folder's flags that a new file takes and the saver may not clear).
bool GiveFlagsAndProject(const TPosixTarget& target, int fd) {
  const unsigned flags = InodeFlags(target.Readable().Get());
  int current = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &current) == 0) {
    const int wanted = static_cast<int>((static_cast<unsigned>(current) & ~keptInodeFlags) | flags);
    if (wanted != current && ioctl(fd, FS_IOC_SETFLAGS, &wanted) != 0) {
      return Refused(target.Look().Path);
    }
  }
  if (InodeFlags(fd) != flags) {
    return false;
  }
  const std::uint32_t projectId = ProjectId(target.Readable().Get());
  fsxattr attributes{};
  if (ioctl(fd, FS_IOC_FSGETXATTR, &attributes) == 0 && attributes.fsx_projid != projectId) {
    attributes.fsx_projid = projectId;
    if (ioctl(fd, FS_IOC_FSSETXATTR, &attributes) != 0) {
      return Refused(target.Look().Path);
    }
  }
  return ProjectId(fd) == projectId;
}

// Gives the new file at fd everything else of the target's beside its content, in an order that
// keeps each: its extended attributes (the ACL among them) and its mode while it is still the
// saver's, then its group and owner, its mode once more where the change of owner cleared the
// set-user and set-group bits or the rename needs to show the right to act for the owner, and
// last the file capability, which a change of owner removes. Then it looks at what stuck: false
// where the system refused anything, or quietly gave the file something else.
bool CarryOver(const TPosixTarget& target, int fd) {
  const struct stat& original = target.Original();
  const TAttributes wanted = AttributesOf(target.Readable().Get(), target.Look().Path);
  for (const auto& [name, value] : wanted) {
    if (name != "security.capability" && !SetAttribute(fd, name, value, target.Look().Path)) {
      return false;
    }
  }
  // A folder's default ACL gives the new file an ACL that the target did not have.
  if (!wanted.contains("system.posix_acl_access") &&
      fremovexattr(fd, "system.posix_acl_access") != 0 && errno != ENODATA && errno != ENOTSUP) {
    return Refused(target.Look().Path);
  }

  // The group and owner that the new file really has: a folder with the set-group bit gives its
  // own group.
  struct stat made {};
  if (fstat(fd, &made) != 0) {
    RaiseErrno(target.Look().Path);
  }
  const mode_t mode = original.st_mode & 07777;
  // Asked only where it differs: some file systems (FAT through FUSE) have fixed modes and no
  // chmod at all.
  if ((made.st_mode & 07777) != mode && fchmod(fd, mode) != 0) {
    return Refused(target.Look().Path);
  }
  if (made.st_uid != original.st_uid || made.st_gid != original.st_gid) {
    const uid_t owner = made.st_uid != original.st_uid ? original.st_uid : static_cast<uid_t>(-1);
    if (fchown(fd, owner, original.st_gid) != 0) {
      return Refused(target.Look().Path);
    }
    if (((mode & (S_ISUID | S_ISGID)) != 0 || target.RenameActsForOwner()) &&
        fchmod(fd, mode) != 0) {
      return Refused(target.Look().Path);
    }
  }
  if (const auto capability = wanted.find("security.capability");
      capability != wanted.end() &&
      !SetAttribute(fd, capability->first, capability->second, target.Look().Path)) {
    return false;
  }

  struct stat given {};
  if (fstat(fd, &given) != 0) {
    RaiseErrno(target.Look().Path);
  }
  return (given.st_mode & 07777) == mode && given.st_uid == original.st_uid &&
         given.st_gid == original.st_gid && AttributesOf(fd, target.Look().Path) == wanted &&
         InodeFlags(fd) == InodeFlags(target.Readable().Get()) &&
         ProjectId(fd) == ProjectId(target.Readable().Get());
}

}  // namespace

// Unnamed where the kind allows and the file system has unnamed files (O_TMPFILE, given a name
// later through /proc), so that a process killed while writing leaves nothing behind; elsewhere
// under a hidden name in folder.
TPosixNewFile::TPosixNewFile(const std::string& folder, const std::string& forName,
                             TNewFileKind kind, bool trial, bool ownerOnly)
    : folder_(folder), forName_(forName) {
  const mode_t mode = ownerOnly ? 0600 : 0666;
  if ((kind != nkSafetyCopy || trial) && ProcessFdsVisible()) {
    fd_ = TDescriptor(open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    if (!fd_.Valid() && !LacksUnnamedFiles(errno)) {
      if (errno == EACCES || errno == EPERM) {
        return;
      }
      RaiseErrno(forName);
    }
  }
  if (!fd_.Valid()) {
    int refusal = 0;
    try {
      MakeHiddenName([&](const std::string& path) {
        fd_ = TDescriptor(open(
            path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, mode));
        refusal = fd_.Valid() ? 0 : errno;
        return fd_.Valid();
      });
    } catch (const EInOutError&) {
      if (refusal == EACCES || refusal == EPERM) {
        hidden_.clear();
        return;
      }
      throw;
    }
  }
}

TPosixNewFile::~TPosixNewFile() {
  if (!hidden_.empty() && name_.empty() && !kept_) {
    unlink(hidden_.c_str());
  }
}

// A name made in a folder that only grows could never be taken away again.
void TPosixNewFile::MakeHiddenName(const std::function<bool(const std::string&)>& place) {
  if (FolderOnlyGrows(folder_)) {
    throw EInOutError(CodeOfErrno(EPERM, forName_));
  }
  // Beside a bare name the hidden name is bare too, as the user gave the target's.
  const bool bare = folder_ == "." && forName_.find('/') == std::string::npos;
  const std::string prefix = bare ? "" : folder_ == "/" ? "/" : folder_ + "/";
  hidden_ = CreateHiddenName(prefix, NameOf(forName_), forName_, place);
}

TCarryOutcome TPosixNewFile::Carry(const TTargetFile& target, TCarryStage stage) {
  const auto& posix = static_cast<const TPosixTarget&>(target);
  if (!posix.Look().Facts.Exists) {
    return coAllStuck;
  }
  if (!posix.Readable().Valid()) {
    return coCannotCarry;
  }
  const bool stuck =
      stage == csWhileEmpty ? GiveFlagsAndProject(posix, fd_.Get()) : CarryOver(posix, fd_.Get());
  return stuck ? coAllStuck : coCannotCarry;
}

// The file's owner and group where the process may give them (an administrator; a member of the
// group), its permissions in any case, without set-id bits, which a copy has no use for. Where
// the group cannot be given, the backup's group is the process's, which gets no access that the
// file's own group had; the owner's bits serve the process, which could read the file. The
// file's ACL goes with its group: where the backup has that group the ACL is given too, and where
// the ACL cannot be given, or the group not, the backup has no group permissions (which with an
// ACL are its mask) and no ACL, not even one that its folder's default would give it.
void TPosixNewFile::CarryAsBackupOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    RaiseErrno(path);
  }
  mode_t mode = info.st_mode & 0777;
  const bool groupGiven = fchown(fd_.Get(), info.st_uid, info.st_gid) == 0 ||
                          fchown(fd_.Get(), static_cast<uid_t>(-1), info.st_gid) == 0;
  std::string acl(512, '\0');
  for (;;) {
    const ssize_t size = getxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size());
    if (size >= 0) {
      acl.resize(static_cast<std::size_t>(size));
      break;
    }
    if (errno == ERANGE) {
      acl.resize(acl.size() * 4);
      continue;
    }
    if (errno != ENODATA && errno != ENOTSUP) {
      RaiseErrno(path);
    }
    acl.clear();
    break;
  }
  if (!groupGiven) {
    mode &= ~static_cast<mode_t>(070);
  }
  // Asked only where it differs: FAT through FUSE has fixed modes and no chmod at all.
  struct stat made {};
  if (fstat(fd_.Get(), &made) != 0) {
    RaiseErrno(forName_);
  }
  if ((made.st_mode & 07777) != mode && fchmod(fd_.Get(), mode) != 0) {
    RaiseErrno(forName_);
  }
  const bool aclGiven =
      groupGiven && !acl.empty() &&
      fsetxattr(fd_.Get(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  if (aclGiven) {
    return;
  }
  if (fremovexattr(fd_.Get(), "system.posix_acl_access") != 0 && errno != ENODATA &&
      errno != ENOTSUP) {
    RaiseErrno(forName_);
  }
  if (!acl.empty() && (mode & 070) != 0 &&
      fchmod(fd_.Get(), mode & ~static_cast<mode_t>(070)) != 0) {
    RaiseErrno(forName_);
  }
}

void TPosixNewFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  WriteAllAt(fd_.Get(), offset, bytes, forName_, position_);
}

void TPosixNewFile::Flush() {
  ::Flush(fd_.Get(), forName_);
}

// A close reports the last write errors of some file systems, so it comes before the file gets a
// name; a second descriptor keeps an unnamed file alive meanwhile.
TNaming TPosixNewFile::Name(const std::string& name, bool replace) {
  const bool unnamed = hidden_.empty();
  if (fd_.Valid()) {
    if (unnamed) {
      alive_ = TDescriptor(dup(fd_.Get()));
      if (!alive_.Valid()) {
        RaiseErrno(forName_);
      }
    }
    fd_.Close(forName_);
  }
  const TDescriptor& keep = alive_;
  const auto refused = [](TNamingOutcome outcome, int error) {
    return TNaming{outcome, CodeOfErrno(error, "")};
  };
  if (unnamed && !replace) {
    // Linked straight to its name, which fails where the name is taken.
    if (linkat(AT_FDCWD, ProcessFdPath(keep.Get()).c_str(), AT_FDCWD, name.c_str(),
               AT_SYMLINK_FOLLOW) == 0) {
      name_ = name;
      return {};
    }
    if (errno == EEXIST || RefusesThePlace(errno)) {
      return refused(errno == EEXIST ? noTaken : noRefused, errno);
    }
    RaiseErrno(name);
  }
  if (unnamed) {
    int refusal = 0;
    try {
      MakeHiddenName([&](const std::string& path) {
        const bool linked = linkat(AT_FDCWD, ProcessFdPath(keep.Get()).c_str(), AT_FDCWD,
                                   path.c_str(), AT_SYMLINK_FOLLOW) == 0;
        refusal = linked ? 0 : errno;
        return linked;
      });
    } catch (const EInOutError&) {
      // The system's protection of hard links refuses one to another user's file too.
      if (RefusesThePlace(refusal)) {
        return refused(noRefused, refusal);
      }
      throw;
    }
  }
  if (replace) {
    if (rename(hidden_.c_str(), name.c_str()) != 0) {
      if (RefusesThePlace(errno)) {
        return refused(noRefused, errno);
      }
      RaiseErrno(name);
    }
    name_ = name;
    return {};
  }
  if (renameat2(AT_FDCWD, hidden_.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
    name_ = name;
    return {};
  }
  if (errno == EEXIST || RefusesThePlace(errno)) {
    return refused(errno == EEXIST ? noTaken : noRefused, errno);
  }
  if (errno != EINVAL && errno != ENOSYS) {
    RaiseErrno(name);
  }
  // A file system that cannot rename without replacing: a second link, then the hidden name
  // taken away.
  if (linkat(AT_FDCWD, hidden_.c_str(), AT_FDCWD, name.c_str(), 0) == 0) {
    unlink(hidden_.c_str());
    name_ = name;
    return {};
  }
  if (errno == EEXIST) {
    return refused(noTaken, errno);
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) {
    if (RefusesThePlace(errno)) {
      return refused(noRefused, errno);
    }
    RaiseErrno(name);
  }
  return NameOverPlaceholder(name);
}

// Nor hard links (exFAT, FAT through FUSE): the name is taken by a new empty file made only where
// none is there, and the file renamed over it.
TNaming TPosixNewFile::NameOverPlaceholder(const std::string& name) {
  const TDescriptor placeholder(
      open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (!placeholder.Valid()) {
    if (errno == EEXIST || errno == EACCES || errno == EPERM) {
      return {errno == EEXIST ? noTaken : noRefused, CodeOfErrno(errno, "")};
    }
    RaiseErrno(name);
  }
  if (rename(hidden_.c_str(), name.c_str()) != 0) {
    const int error = errno;
    unlink(name.c_str());
    if (RefusesThePlace(error)) {
      return {noRefused, CodeOfErrno(error, "")};
    }
    errno = error;
    RaiseErrno(name);
  }
  name_ = name;
  return {};
}

void TPosixNewFile::Settle() {
  const std::string& path = Path();
  FlushFolder(ParentFolder(path), path);
}

// The file is deleted by the name it was made under; one gone already counts as deleted. Once it
// is, a copy that comes back after a crash is only a stray file, so its folder's flush may fail.
std::int32_t TPosixNewFile::Delete() {
  const std::string path = Path();
  kept_ = true;
  if (path.empty()) {
    fd_ = TDescriptor();
    return 0;
  }
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    return CodeOfErrno(errno, path);
  }
  try {
    FlushFolder(ParentFolder(path), path);
  } catch (const EInOutError&) {
  }
  return 0;
}
