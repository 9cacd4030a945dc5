#include <attr/libattr.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <map>
#include <optional>
#include <vector>

#include "InOutError.h"
#include "SaveErrors.h"
#include "SaveTarget_posix.h"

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

using TAttributes = std::map<std::string, std::string>;

// What read gives, called first without a buffer for the size and then with one; it is asked
// again where the value grew meanwhile (ERANGE). Empty where read fails with an error of missing.
template <typename TRead>
std::optional<std::string> ReadWhole(const TRead& read, std::initializer_list<int> missing,
                                     const std::string& path) {
  for (;;) {
    const ssize_t size = read(nullptr, 0);
    std::string value(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    const ssize_t got = size < 0 ? size : read(value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (std::find(missing.begin(), missing.end(), errno) != missing.end()) {
      return std::nullopt;
    }
    if (errno != ERANGE) {
      RaiseErrno(path);
    }
  }
}

// The extended attributes of the file at fd that a copy keeps, with their values: all that it
// lists but those that the system keeps itself.
TAttributes AttributesOf(int fd, const std::string& path) {
  const std::string names =
      ReadWhole([&](char* data, std::size_t size) { return flistxattr(fd, data, size); },
                {ENOTSUP, ENOSYS}, path)
          .value_or("");
  TAttributes attributes;
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(names.c_str() + at);
    at += name.size() + 1;
    if (name.empty() || attr_copy_action(name.c_str(), nullptr) == ATTR_ACTION_SKIP) {
      continue;
    }
    // One removed meanwhile is passed over.
    if (const std::optional<std::string> value = ReadWhole(
            [&](char* data, std::size_t size) { return fgetxattr(fd, name.c_str(), data, size); },
            {ENODATA}, path)) {
      attributes[name] = *value;
    }
  }
  return attributes;
}

bool SetAttribute(int fd, const std::string& name, const std::string& value,
                  const std::string& path) {
  return fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) == 0 || Refused(path);
}

// Gives the new file at fd, while it is still empty (some flags, as no copy-on-write, take only
// then), the target's inode flags and project. False where the system refuses them, or gives the
// file others (a folder's flags that a new file takes and the saver may not clear).
bool GiveFlagsAndProject(const TSaveTarget::TImpl& target, int fd) {
  const unsigned flags = InodeFlags(target.readable.Get());
  int current = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &current) == 0) {
    const int wanted = static_cast<int>((static_cast<unsigned>(current) & ~keptInodeFlags) | flags);
    if (wanted != current && ioctl(fd, FS_IOC_SETFLAGS, &wanted) != 0) {
      return Refused(target.path);
    }
  }
  if (InodeFlags(fd) != flags) {
    return false;
  }
  const std::uint32_t projectId = ProjectId(target.readable.Get());
  fsxattr attributes{};
  if (ioctl(fd, FS_IOC_FSGETXATTR, &attributes) == 0 && attributes.fsx_projid != projectId) {
    attributes.fsx_projid = projectId;
    if (ioctl(fd, FS_IOC_FSSETXATTR, &attributes) != 0) {
      return Refused(target.path);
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
bool CarryOver(const TSaveTarget::TImpl& target, int fd) {
  const struct stat& original = target.original;
  const TAttributes wanted = AttributesOf(target.readable.Get(), target.path);
  for (const auto& [name, value] : wanted) {
    if (name != "security.capability" && !SetAttribute(fd, name, value, target.path)) {
      return false;
    }
  }
  // A folder's default ACL gives the new file an ACL that the target did not have.
  if (!wanted.contains("system.posix_acl_access") &&
      fremovexattr(fd, "system.posix_acl_access") != 0 && errno != ENODATA && errno != ENOTSUP) {
    return Refused(target.path);
  }

  // The group and owner that the new file really has: a folder with the set-group bit gives its
  // own group.
  struct stat made {};
  if (fstat(fd, &made) != 0) {
    RaiseErrno(target.path);
  }
  const mode_t mode = original.st_mode & 07777;
  // Asked only where it differs: some file systems (FAT through FUSE) have fixed modes and no
  // chmod at all.
  if ((made.st_mode & 07777) != mode && fchmod(fd, mode) != 0) {
    return Refused(target.path);
  }
  if (made.st_uid != original.st_uid || made.st_gid != original.st_gid) {
    const uid_t owner = made.st_uid != original.st_uid ? original.st_uid : static_cast<uid_t>(-1);
    if (fchown(fd, owner, original.st_gid) != 0) {
      return Refused(target.path);
    }
    if (((mode & (S_ISUID | S_ISGID)) != 0 || target.renameActsForOwner) && fchmod(fd, mode) != 0) {
      return Refused(target.path);
    }
  }
  if (const auto capability = wanted.find("security.capability");
      capability != wanted.end() &&
      !SetAttribute(fd, capability->first, capability->second, target.path)) {
    return false;
  }

  struct stat given {};
  if (fstat(fd, &given) != 0) {
    RaiseErrno(target.path);
  }
  return (given.st_mode & 07777) == mode && given.st_uid == original.st_uid &&
         given.st_gid == original.st_gid && AttributesOf(fd, target.path) == wanted &&
         InodeFlags(fd) == InodeFlags(target.readable.Get()) &&
         ProjectId(fd) == ProjectId(target.readable.Get());
}

// Whether a new file, made at fd, can be the target in every respect but its content: the steps
// that give it all that the target has, run on it and looked at.
bool CanBeTheTarget(const TSaveTarget::TImpl& target, int fd) {
  return target.readable.Valid() && GiveFlagsAndProject(target, fd) && CarryOver(target, fd);
}

// Whether the process holds capability in its effective set (an administrator may have dropped
// it, as containers do).
bool HoldsCapability(int capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  return syscall(SYS_capget, &header, data) == 0 &&
         (data[capability / 32].effective & (1U << (capability % 32))) != 0;
}

// Whether a new file in the target's folder could be given the target's owner and group, as far
// as that can be told without making one: a new file is the process's (its fsuid and fsgid), its
// group the folder's where the folder has the set-group bit; only an administrator gives a file
// another owner, and an owner gives it only a group of their own.
bool NewFileCouldTakeTheOwner(const TSaveTarget::TImpl& target) {
  if (HoldsCapability(CAP_CHOWN)) {
    return true;
  }
  // An id that is none leaves the process's as it is and gives it back.
  const auto uid = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
  const auto fsgid = static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1)));
  struct stat folder {};
  const bool fromFolder = stat(target.folder.c_str(), &folder) == 0 && (folder.st_mode & S_ISGID);
  const gid_t wanted = target.original.st_gid;
  if (uid != target.original.st_uid) {
    return false;
  }
  if ((fromFolder ? folder.st_gid : fsgid) == wanted || fsgid == wanted) {
    return true;
  }
  const int count = getgroups(0, nullptr);
  std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
  const int got = getgroups(static_cast<int>(groups.size()), groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, wanted) != groups.begin() + got;
}

// Whether a new file could be given all that the target has, as far as that can be told without
// making one: its owner and group, and its extended attributes, of which an owner may give only
// its own (user.*) and the ACLs; the others (a file capability, trusted.*, security.*) take the
// privileges to set them.
bool NewFileCouldTakeAll(const TSaveTarget::TImpl& target) {
  if (!NewFileCouldTakeTheOwner(target)) {
    return false;
  }
  const bool privileged = HoldsCapability(CAP_SYS_ADMIN) && HoldsCapability(CAP_SETFCAP);
  for (const auto& [name, value] : AttributesOf(target.readable.Get(), target.path)) {
    const bool ownersOwn = name.starts_with("user.") || name == "system.posix_acl_access" ||
                           name == "system.posix_acl_default";
    if (!ownersOwn && !privileged) {
      return false;
    }
  }
  return true;
}

// The new content of a file, in the target's folder: for an existing target readable by its owner
// alone, for a new one as the folder and the umask make new files. Where the file system allows,
// it has no name until the moment before it replaces the target, so a process killed while
// writing leaves nothing behind; elsewhere it is a hidden file beside the target. Unless it was
// committed it removes itself.
class TNewContent {
 public:
  TNewContent(const std::string& target, bool replaces) : target_(target) {
    const mode_t mode = replaces ? 0600 : 0666;
    if (ProcessFdsVisible()) {
      fd_ = TDescriptor(open(ParentFolder(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
      if (!fd_.Valid() && !LacksUnnamedFiles(errno)) {
        RaiseErrno(target);
      }
    }
    if (!fd_.Valid()) {
      path_ = CreateHiddenName(FolderPrefix(), NameOf(target_), target_, [&](const auto& path) {
        fd_ = TDescriptor(
            open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
        return fd_.Valid();
      });
    }
  }
  ~TNewContent() {
    if (!path_.empty() && !committed_) {
      unlink(path_.c_str());
    }
  }
  TNewContent(const TNewContent&) = delete;
  TNewContent& operator=(const TNewContent&) = delete;

  int Descriptor() const { return fd_.Get(); }

  // Closes the file and puts it in the target's place. False, with the target untouched and the
  // new file gone, where the system refuses the file a place there as it is (EXDEV from a folder
  // that passes another quota project on).
  bool Commit() {
    const bool unnamed = path_.empty();
    // A close reports the last write errors of some file systems, so it comes before the file
    // gets a name; a second descriptor keeps an unnamed file alive meanwhile.
    TDescriptor keep;
    if (unnamed) {
      keep = TDescriptor(dup(fd_.Get()));
      if (!keep.Valid()) {
        RaiseErrno(target_);
      }
    }
    fd_.Close(target_);
    if (unnamed) {
      int refusal = 0;
      try {
        path_ = CreateHiddenName(FolderPrefix(), NameOf(target_), target_, [&](const auto& path) {
          const bool linked = linkat(AT_FDCWD, ProcessFdPath(keep.Get()).c_str(), AT_FDCWD,
                                     path.c_str(), AT_SYMLINK_FOLLOW) == 0;
          refusal = linked ? 0 : errno;
          return linked;
        });
      } catch (const EInOutError&) {
        // The system's protection of hard links refuses one to another user's file too.
        if (RefusesThePlace(refusal)) {
          return false;
        }
        throw;
      }
    }
    if (rename(path_.c_str(), target_.c_str()) != 0) {
      if (RefusesThePlace(errno)) {
        return false;
      }
      RaiseErrno(target_);
    }
    committed_ = true;
    return true;
  }

 private:
  std::string FolderPrefix() const {
    const auto slash = target_.find_last_of('/');
    return slash == std::string::npos ? "" : target_.substr(0, slash + 1);
  }

  std::string target_;
  TDescriptor fd_;
  std::string path_;  // the hidden name, once the file has one
  bool committed_ = false;
};

}  // namespace

// Whatever the system refuses or quietly changes while the new file is given all that the target
// has leaves the target untouched for the in-place way.
TReplaceOutcome TSaveTarget::Replace(std::span<const std::uint8_t> bytes) {
  const TImpl& target = *impl_;
  if (target.exists && target.newFileCannotBeIt) {
    return roCannotCarry;
  }
  TNewContent content(target.path, target.exists);
  const int fd = content.Descriptor();
  if (target.exists && !(target.readable.Valid() && GiveFlagsAndProject(target, fd))) {
    return roCannotCarry;
  }
  WriteAll(fd, bytes.data(), bytes.size(), target.path);
  // Until it takes the target's place nobody else can read the new file: it gets its final
  // owner and mode only now.
  if (target.exists && !CarryOver(target, fd)) {
    return roCannotCarry;
  }
  Flush(fd, target.path);
  if (!content.Commit()) {
    return roCannotCarry;
  }
  try {
    FlushFolder(target.folder, target.path);
  } catch (const EInOutError& error) {
    throw ESaveNotFlushed(error.ErrorCode);
  }
  return roReplaced;
}

// The replace's own steps, on the save's own kind of new file, which is never written and goes
// at once: an unnamed one where the file system has them, so that nothing in the folder changes,
// elsewhere one under the hidden name. On overlayfs any new file copies its folder up into the
// upper layer, so there the owner, the group and the attributes' kinds foresee the way.
TSaveMethod TSaveTarget::TryReplace() const {
  const TImpl& target = *impl_;
  if (!target.exists) {
    return smReplace;
  }
  if (target.newFileCannotBeIt || !target.readable.Valid()) {
    return smInPlace;
  }
  if (target.onOverlay) {
    return NewFileCouldTakeAll(target) ? smReplace : smInPlace;
  }
  const TNewContent trial(target.path, true);
  return CanBeTheTarget(target, trial.Descriptor()) ? smReplace : smInPlace;
}
