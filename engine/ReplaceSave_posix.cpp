#include <attr/error_context.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>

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
         error == ENOTTY;
}

// The new content of a file, in the target's folder and readable by its owner alone. Where the
// file system allows, it has no name until the moment before it replaces the target, so a process
// killed while writing leaves nothing behind; elsewhere it is a hidden file beside the target.
// Unless it was committed it removes itself.
class TNewContent {
 public:
  explicit TNewContent(const std::string& target) : target_(target) {
    if (ProcessFdsVisible()) {
      fd_ = TDescriptor(open(ParentFolder(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
      if (!fd_.Valid() && !LacksUnnamedFiles(errno)) {
        RaiseErrno(target);
      }
    }
    if (!fd_.Valid()) {
      path_ = CreateHiddenName(FolderPrefix(), NameOf(target_), target_, [this](const auto& path) {
        fd_ = TDescriptor(
            open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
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

  // Closes the file and puts it in the target's place.
  void Commit() {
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
      path_ = CreateHiddenName(FolderPrefix(), NameOf(target_), target_, [&](const auto& path) {
        return linkat(AT_FDCWD, ProcessFdPath(keep.Get()).c_str(), AT_FDCWD, path.c_str(),
                      AT_SYMLINK_FOLLOW) == 0;
      });
    }
    if (rename(path_.c_str(), target_.c_str()) != 0) {
      RaiseErrno(target_);
    }
    committed_ = true;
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

// Keeps the errno of the first attribute that libattr could not copy.
struct TCopyErrors {
  error_context context{&TCopyErrors::Record, nullptr, nullptr};
  int error = 0;

  static void Record(error_context* context, const char*, ...) {
    auto* self = reinterpret_cast<TCopyErrors*>(context);
    if (self->error == 0) {
      self->error = errno != 0 ? errno : EIO;
    }
  }
};

// The security capability is given last: a change of owner removes it.
int CopiedEarly(const char* name, error_context*) {
  return std::string_view(name) != "security.capability" &&
         attr_copy_action(name, nullptr) != ATTR_ACTION_SKIP;
}

// False where the system refuses to give the new file what the target has; any other failure
// raises.
bool Refused(const std::string& path) {
  if (CannotCarry(errno)) {
    return false;
  }
  RaiseErrno(path);
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Gives the new file at fd, while it is still empty (some flags, as no copy-on-write, take only
// then), the target's inode flags and project. False when the system refuses them.
bool GiveFlagsAndProject(const TSaveTarget::TImpl& target, int fd) {
  int current = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &current) == 0) {
    const int wanted =
        static_cast<int>((static_cast<unsigned>(current) & ~keptInodeFlags) | target.flags);
    if (wanted != current && ioctl(fd, FS_IOC_SETFLAGS, &wanted) != 0) {
      return Refused(target.path);
    }
  }
  if (InodeFlags(fd) != target.flags) {
    return false;
  }
  fsxattr attributes{};
  if (ioctl(fd, FS_IOC_FSGETXATTR, &attributes) == 0 && attributes.fsx_projid != target.projectId) {
    attributes.fsx_projid = target.projectId;
    if (ioctl(fd, FS_IOC_FSSETXATTR, &attributes) != 0) {
      return Refused(target.path);
    }
  }
  return ProjectId(fd) == target.projectId;
}

// Gives the new file at fd everything of the target's beside its content: extended attributes
// (the ACL among them), group, owner and mode, in an order that keeps each. False when the system
// refuses one of them.
bool CarryOver(const TSaveTarget::TImpl& target, int fd) {
  const struct stat& original = target.original;
  // Attributes were listed only where the target could be read.
  if (!target.attributes.empty()) {
    TCopyErrors errors;
    errno = 0;
    if (attr_copy_fd(target.path.c_str(), target.readable.Get(), target.path.c_str(), fd,
                     CopiedEarly, &errors.context) != 0 ||
        errors.error != 0) {
      if (CannotCarry(errors.error != 0 ? errors.error : errno)) {
        return false;
      }
      errno = errors.error != 0 ? errors.error : errno;
      RaiseErrno(target.path);
    }
  }
  // A folder's default ACL gives the new file an ACL that the target did not have.
  if (!Has(target.attributes, "system.posix_acl_access") &&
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
  // The mode is set while the file is still the process's own, and again after a change of
  // owner or group, which clears the set-user and set-group bits.
  if (fchmod(fd, mode) != 0) {
    return Refused(target.path);
  }
  if (made.st_uid != original.st_uid || made.st_gid != original.st_gid) {
    const uid_t owner = made.st_uid != original.st_uid ? original.st_uid : static_cast<uid_t>(-1);
    if (fchown(fd, owner, original.st_gid) != 0) {
      return Refused(target.path);
    }
    if ((mode & (S_ISUID | S_ISGID)) != 0 && fchmod(fd, mode) != 0) {
      return Refused(target.path);
    }
  }
  if (Has(target.attributes, "security.capability")) {
    std::vector<char> value(256);
    const ssize_t size =
        fgetxattr(target.readable.Get(), "security.capability", value.data(), value.size());
    if (size < 0 || fsetxattr(fd, "security.capability", value.data(),
                              static_cast<std::size_t>(size), 0) != 0) {
      return false;
    }
  }
  // Whatever the system quietly dropped (a set-group bit, say) tells that the file is not kept.
  struct stat given {};
  return fstat(fd, &given) == 0 && (given.st_mode & 07777) == mode &&
         given.st_uid == original.st_uid && given.st_gid == original.st_gid;
}

}  // namespace

TReplaceOutcome TSaveTarget::Replace(std::span<const std::uint8_t> bytes) {
  const TImpl& target = *impl_;
  if (target.exists && !target.newFileKeeps) {
    return roCannotCarry;
  }
  TNewContent content(target.path);
  const int fd = content.Descriptor();
  if (target.exists && !GiveFlagsAndProject(target, fd)) {
    return roCannotCarry;
  }
  WriteAll(fd, bytes.data(), bytes.size(), target.path);
  // Until it takes the target's place nobody else can read the new file: it gets its final
  // owner and mode only now.
  if (target.exists) {
    if (!CarryOver(target, fd)) {
      return roCannotCarry;
    }
  } else if (fchmod(fd, 0666 & ~CurrentUmask()) != 0) {
    RaiseErrno(target.path);
  }
  Flush(fd, target.path);
  content.Commit();
  try {
    FlushFolder(target.folder, target.path);
  } catch (const EInOutError& error) {
    throw ESaveNotFlushed(error.ErrorCode);
  }
  return roReplaced;
}

// The facts gathered when the target was looked at already foresee what a new file can carry.
TSaveMethod TSaveTarget::TryReplace() const {
  return !impl_->exists || impl_->newFileKeeps ? smReplace : smInPlace;
}
