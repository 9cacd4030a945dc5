#include "SaveTarget_posix.h"

#include <attr/libattr.h>
#include <endian.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "InOutError.h"

namespace {

// Follows a chain of symbolic links to the file that really holds the content, even when the
// last link dangles (the save then creates its target).
std::string ResolveLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      return current;
    }
    std::vector<char> target(static_cast<std::size_t>(PATH_MAX) + 1);
    const ssize_t length = readlink(current.c_str(), target.data(), target.size() - 1);
    if (length < 0) {
      RaiseErrno(current);
    }
    std::string next(target.data(), static_cast<std::size_t>(length));
    current = next.front() == '/' ? next : ParentFolder(current) + "/" + next;
  }
  throw EInOutError(CodeOfErrno(ELOOP, path));
}

// Whether every user and group that the ACL of the file at fd names is one that this process can
// name too: an ACL that names an id outside its user namespace cannot be given to another file.
bool AclIdsMapped(int fd) {
  std::vector<char> value(4096);
  const ssize_t size = fgetxattr(fd, "system.posix_acl_access", value.data(), value.size());
  if (size < static_cast<ssize_t>(sizeof(posix_acl_xattr_header))) {
    return false;
  }
  const auto count = (static_cast<std::size_t>(size) - sizeof(posix_acl_xattr_header)) /
                     sizeof(posix_acl_xattr_entry);
  for (std::size_t i = 0; i < count; ++i) {
    posix_acl_xattr_entry entry{};
    std::memcpy(&entry,
                value.data() + sizeof(posix_acl_xattr_header) + i * sizeof(posix_acl_xattr_entry),
                sizeof entry);
    if ((le16toh(entry.e_tag) == ACL_USER && !UidMapped(le32toh(entry.e_id))) ||
        (le16toh(entry.e_tag) == ACL_GROUP && !GidMapped(le32toh(entry.e_id)))) {
      return false;
    }
  }
  return true;
}

// Whether a new file of this process's can be given the extended attribute name of the file at
// fd.
bool AttributeKeepable(const std::string& name, int fd, const struct stat& original) {
  const auto starts = [&](const char* prefix) { return name.rfind(prefix, 0) == 0; };
  // Its owner may set these, and the new file is the process's own until the end.
  if (starts("user.")) {
    return true;
  }
  if (name == "system.posix_acl_access") {
    return AclIdsMapped(fd);
  }
  if (name == "security.capability") {
    return CapableFor(CAP_SETFCAP, original.st_uid, original.st_gid);
  }
  if (starts("security.") || starts("trusted.")) {
    return HasCapability(CAP_SYS_ADMIN) && InitialUserNamespace();
  }
  return false;
}

// Whether a new file of this process's can be given these inode flags: its owner may set all of
// them but data journalling.
bool FlagsKeepable(unsigned flags) {
  return (flags & FS_JOURNAL_DATA_FL) == 0 || HasCapability(CAP_SYS_RESOURCE);
}

// Whether a new file in folder can be given the project (of disk quotas) projectId: a new file
// takes its folder's project where the folder passes it on, and the project of a file changes
// only in the system's own user namespace.
bool ProjectKeepable(std::uint32_t projectId, const std::string& folder) {
  const TDescriptor parent(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  fsxattr attributes{};
  const bool inherits = parent.Valid() &&
                        ioctl(parent.Get(), FS_IOC_FSGETXATTR, &attributes) == 0 &&
                        (attributes.fsx_xflags & FS_XFLAG_PROJINHERIT) != 0;
  return projectId == (inherits ? attributes.fsx_projid : 0) || InitialUserNamespace();
}

// The names of fd's extended attributes, but for those that the system keeps itself.
std::vector<std::string> AttributeNames(int fd, const std::string& path) {
  std::vector<char> names;
  for (;;) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0 && (errno == ENOTSUP || errno == ENOSYS)) {
      return {};
    }
    if (size < 0) {
      RaiseErrno(path);
    }
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) {
      RaiseErrno(path);
    }
  }
  std::vector<std::string> kept;
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    if (!name.empty() && attr_copy_action(name.c_str(), nullptr) != ATTR_ACTION_SKIP) {
      kept.push_back(name);
    }
  }
  return kept;
}

// Whether a new file of this process's, made in a folder that gives new files newGid, can be
// given the owner, group and mode of original.
bool OwnershipKeepable(const struct stat& original, gid_t newGid) {
  const bool changeOwner = original.st_uid != geteuid();
  const bool changeGroup = original.st_gid != newGid;
  const bool mayChown = CapableFor(CAP_CHOWN, original.st_uid, original.st_gid);
  if (changeOwner && !mayChown) {
    return false;
  }
  if (changeGroup && !mayChown && !(!changeOwner && InGroup(original.st_gid))) {
    return false;
  }
  // A change of owner or group clears the set-user and set-group bits, so they are set again
  // afterwards, which takes the owner's right once the file is given away.
  const mode_t setIds = original.st_mode & (S_ISUID | S_ISGID);
  if (setIds != 0 && changeOwner && !CapableFor(CAP_FOWNER, original.st_uid, original.st_gid)) {
    return false;
  }
  // The system quietly drops the set-group bit for a group that the process is not in.
  if ((setIds & S_ISGID) != 0 && !InGroup(original.st_gid) &&
      !CapableFor(CAP_FSETID, original.st_uid, original.st_gid)) {
    return false;
  }
  return true;
}

bool AppendOnly(const struct statx& info) {
  return (info.stx_attributes & STATX_ATTR_APPEND) != 0;
}

// Whether the file at fd is mounted where it stands rather than an entry of its folder (a bind
// mount of a single file).
bool MountedOnItsOwn(int fd, const std::string& folder, const struct stat& original) {
  struct statx file {};
  struct statx parent {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &file) != 0) {
    return false;
  }
  if ((file.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
      (file.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
    return true;
  }
  if (statx(AT_FDCWD, folder.c_str(), 0, STATX_MNT_ID, &parent) != 0) {
    return false;
  }
  if ((file.stx_mask & parent.stx_mask & STATX_MNT_ID) != 0) {
    return file.stx_mnt_id != parent.stx_mnt_id;
  }
  struct stat folderInfo {};
  return stat(folder.c_str(), &folderInfo) == 0 && folderInfo.st_dev != original.st_dev;
}

// Whether the nearest part of path that exists belongs to this process's user, so that folders
// made below it are the user's own: an administrator's save with a user's HOME must not make
// folders in that user's home.
bool NearestPartIsMine(std::string path) {
  for (;;) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
      return info.st_uid == geteuid();
    }
    if (errno != ENOENT || path == "/" || path.empty()) {
      return false;
    }
    path = ParentFolder(path);
  }
}

// The user's own folder for what programs keep between runs, with Quillbrand's folder in it;
// empty where the process has none of its own.
std::string StateFolder() {
  std::vector<std::string> candidates;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
    candidates.push_back(std::string(state) + "/quillbrand");
  }
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    candidates.push_back(std::string(home) + "/.local/state/quillbrand");
  }
  if (const passwd* user = getpwuid(geteuid()); user && user->pw_dir && user->pw_dir[0] == '/') {
    candidates.push_back(std::string(user->pw_dir) + "/.local/state/quillbrand");
  }
  for (const std::string& candidate : candidates) {
    if (NearestPartIsMine(candidate)) {
      return candidate;
    }
  }
  return "";
}

// Whether folder, or the nearest of its parents that exists, lets this process make files; errno
// says why not.
bool FolderCanBeUsed(std::string folder) {
  for (;;) {
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) {
      return true;
    }
    if (errno != ENOENT || folder == "/" || folder.empty()) {
      return false;
    }
    folder = ParentFolder(folder);
  }
}

}  // namespace

TSaveTarget::TSaveTarget(const std::string& path) : impl_(std::make_unique<TImpl>()) {
  if (path.empty()) {
    throw EInOutError(ioErrorPathNotFound);
  }
  TImpl& target = *impl_;
  target.path = ResolveLinks(path);
  target.folder = ParentFolder(target.path);
  target.file = TDescriptor(open(target.path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!target.file.Valid() && errno != ENOENT) {
    RaiseErrno(target.path);
  }
  target.exists = target.file.Valid();
  TSaveTargetFacts& facts = target.facts;
  facts.Exists = target.exists;

  struct statx folder {};
  const bool folderSeen =
      statx(AT_FDCWD, target.folder.c_str(), 0, STATX_MODE | STATX_UID | STATX_GID, &folder) == 0;
  facts.FolderTakesNewFile =
      faccessat(AT_FDCWD, target.folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  target.folderError = facts.FolderTakesNewFile ? 0 : errno;
  // A folder whose name leaves no room in a path for a hidden name beside the file takes none.
  if (facts.FolderTakesNewFile && !HiddenNameFits(target.folder)) {
    facts.FolderTakesNewFile = false;
    target.folderError = ENAMETOOLONG;
  }
  if (!target.exists) {
    return;
  }

  if (fstat(target.file.Get(), &target.original) != 0) {
    RaiseErrno(target.path);
  }
  const struct stat& original = target.original;
  target.identity = IdentityOf(original);
  // A file that is not ours to write, or a folder or device, is refused as opening it for
  // writing would refuse it.
  if (!S_ISREG(original.st_mode)) {
    throw EInOutError(ioErrorAccessDenied);
  }
  if (faccessat(
          AT_FDCWD,
          ProcessFdsVisible() ? ProcessFdPath(target.file.Get()).c_str() : target.path.c_str(),
          W_OK, AT_EACCESS) != 0) {
    RaiseErrno(target.path);
  }

  facts.OtherLinks = original.st_nlink > 1;
  facts.MountPoint = MountedOnItsOwn(target.file.Get(), target.folder, original);
  // The rename takes the old file out of the folder, which the system refuses in a folder that
  // only grows, and in a shared folder with the sticky bit (as /tmp) to all but the owners of
  // the file or the folder and those privileged over the file's owner.
  const bool othersFileInSharedFolder =
      folderSeen && (folder.stx_mode & S_ISVTX) != 0 && original.st_uid != geteuid() &&
      folder.stx_uid != geteuid() && !CapableFor(CAP_FOWNER, original.st_uid, original.st_gid);
  facts.FolderLetsItBeReplaced = folderSeen && !AppendOnly(folder) && !othersFileInSharedFolder;

  // A new file takes the folder's group where the folder has the set-group bit.
  const gid_t newGid = folderSeen && (folder.stx_mode & S_ISGID) != 0 ? folder.stx_gid : getegid();
  target.newFileKeeps = OwnershipKeepable(original, newGid);

  target.readable = ReopenForReading(target.file.Get());
  const TDescriptor& readable = target.readable;
  target.newFileKeeps = target.newFileKeeps && readable.Valid();
  if (readable.Valid()) {
    target.attributes = AttributeNames(readable.Get(), target.path);
    for (const std::string& name : target.attributes) {
      target.newFileKeeps =
          target.newFileKeeps && AttributeKeepable(name, readable.Get(), original);
    }
    target.flags = InodeFlags(readable.Get());
    target.projectId = ProjectId(readable.Get());
    target.newFileKeeps = target.newFileKeeps && FlagsKeepable(target.flags) &&
                          ProjectKeepable(target.projectId, target.folder);
  }

  // The safety copy of the in-place way goes beside the file where it can be removed again.
  if (facts.FolderTakesNewFile && folderSeen && !AppendOnly(folder)) {
    target.copyFolder = target.folder + "/";
  } else if (const std::string state = StateFolder(); state.empty()) {
    target.copyError = EACCES;  // the process has no folder of its own
  } else if (FolderCanBeUsed(state)) {
    target.copyFolder = state + "/";
  } else {
    target.copyError = errno;
  }
}

TSaveTarget::~TSaveTarget() = default;

const TSaveTargetFacts& TSaveTarget::Facts() const {
  return impl_->facts;
}

const TFileIdentity& TSaveTarget::Identity() const {
  return impl_->identity;
}

void TSaveTarget::Check(TSaveMethod method) const {
  const TImpl& target = *impl_;
  if (method == smReplace) {
    if (!target.facts.FolderTakesNewFile) {
      throw EInOutError(CodeOfErrno(target.folderError, target.path));
    }
    if (target.exists && !target.facts.FolderLetsItBeReplaced) {
      throw EInOutError(CodeOfErrno(EPERM, target.path));
    }
    return;
  }
  if (target.copyFolder.empty()) {
    // Said as the folder's refusal where that is what sent the save this way.
    throw EInOutError(
        CodeOfErrno(target.folderError != 0 ? target.folderError : target.copyError, target.path));
  }
}
