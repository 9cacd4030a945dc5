#include "SaveCalls_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "InOutError.h"
#include "NameCase.h"
#include "SaveErrors.h"

namespace {

// Whether the symbolic link at path is one of /proc's links to an open file (/proc/self/fd/N,
// and /dev/fd/N through it), which leads to the file itself, whatever its text says.
bool LinkToOpenFile(const std::string& path) {
  struct statfs folder {};
  return statfs(ParentFolder(path).c_str(), &folder) == 0 && folder.f_type == PROC_SUPER_MAGIC;
}

// Follows a chain of symbolic links by their text to the name of the file that holds the
// content, even when the last link dangles (the save then creates its target); notes a link to
// an open file on the way, whose text need not lead to that file.
std::string ResolveLinks(const std::string& path, bool& throughOpenFile) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      return current;
    }
    throughOpenFile = throughOpenFile || LinkToOpenFile(current);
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

// Whether two stats are of one file (its device and inode).
bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The last part of path as its folder lists the file original: a file system that ignores case
// (exFAT, FAT) finds the file by any spelling of its name, and a rename to another spelling would
// change the name. The name as given where the folder may not be read or does not list the file.
std::string ListedName(const std::string& folder, const std::string& name,
                       const struct stat& original) {
  DIR* const listing = opendir(folder.c_str());
  if (listing == nullptr) {
    if (errno == EACCES) {
      return name;
    }
    RaiseErrno(folder + "/" + name);
  }
  std::vector<std::string> others;
  bool given = false;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(listing);
    if (entry == nullptr || entry->d_name == name) {
      given = entry != nullptr;
      break;
    }
    others.emplace_back(entry->d_name);
  }
  const int error = errno;
  // Rarely needed: the folder does not list the name as given, so the file system found the file
  // by another spelling. Some (FUSE file systems without use_ino) give each spelling an inode
  // number of its own, and then only the times and size tell the file.
  std::string listed = name;
  for (std::size_t i = 0; !given && error == 0 && i < others.size(); ++i) {
    struct stat info {};
    if (fstatat(dirfd(listing), others[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        (SameInode(info, original) ||
         (SameIgnoringCase(others[i], name) && info.st_size == original.st_size &&
          info.st_mtim.tv_sec == original.st_mtim.tv_sec &&
          info.st_mtim.tv_nsec == original.st_mtim.tv_nsec))) {
      listed = others[i];
      break;
    }
  }
  closedir(listing);
  if (error != 0) {
    errno = error;
    RaiseErrno(folder + "/" + name);
  }
  return listed;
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

// Whether the overlayfs that holds the file at fd keeps hard links together when it copies a file
// up from a lower layer (its index feature); without it, the first write parts a file of the
// lower layer from its other names, which keep the old content.
bool OverlayKeepsLinks(int fd) {
  struct statx info {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &info) != 0 ||
      (info.stx_mask & STATX_MNT_ID) == 0) {
    return false;
  }
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::uint64_t id = 0;
    if (!(fields >> id) || id != info.stx_mnt_id) {
      continue;
    }
    // The file system's own options come last on the line.
    std::istringstream options(line.substr(line.rfind(' ') + 1));
    for (std::string option; std::getline(options, option, ',');) {
      if (option == "index=on" || option == "index=off") {
        return option == "index=on";
      }
    }
    // Left out of the options where it is the kernel's default.
    std::ifstream standard("/sys/module/overlay/parameters/index");
    std::string value;
    return standard >> value && value == "Y";
  }
  return false;
}

// Whether folder passes its quota project on to new files and that project is not projectId: the
// file system then refuses a link or rename into it of a file of projectId (XFS, ext4).
bool FolderPassesAnotherProject(const std::string& folder, std::uint32_t projectId) {
  const TDescriptor parent(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  fsxattr attributes{};
  return parent.Valid() && ioctl(parent.Get(), FS_IOC_FSGETXATTR, &attributes) == 0 &&
         (attributes.fsx_xflags & FS_XFLAG_PROJINHERIT) != 0 && attributes.fsx_projid != projectId;
}

// Whether the file at fd has the Windows attributes and creation time that NTFS drivers (ntfs-3g,
// ntfs3) show only to those who ask for them by name, which no copy of its attributes finds.
bool HasNtfsAttributes(int fd) {
  return fgetxattr(fd, "system.ntfs_attrib_be", nullptr, 0) >= 0;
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
bool NewFileCouldTakeTheOwner(const TPosixTarget& target) {
  if (HoldsCapability(CAP_CHOWN)) {
    return true;
  }
  // An id that is none leaves the process's as it is and gives it back.
  const auto uid = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
  const auto fsgid = static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1)));
  struct stat folder {};
  const bool fromFolder =
      stat(target.Look().Folder.c_str(), &folder) == 0 && (folder.st_mode & S_ISGID);
  const gid_t wanted = target.Original().st_gid;
  if (uid != target.Original().st_uid) {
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

}  // namespace

// The name: symbolic links followed, a link to an open file noted, the last part as its folder
// lists it; a file whose name now leads elsewhere than a moment ago is refused.
void TPosixTarget::LookAtName(const std::string& path) {
  if (path.empty()) {
    throw EInOutError(ioErrorPathNotFound);
  }
  look_.Path = ResolveLinks(path, throughOpenFile_);
  // The system follows the links itself, a link to an open file to that very file.
  file_ = TDescriptor(open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!file_.Valid() && errno != ENOENT) {
    RaiseErrno(path);
  }
  look_.Facts.Exists = file_.Valid();
  look_.Named = true;
  look_.Folder = ParentFolder(look_.Path);
  if (!look_.Facts.Exists) {
    return;
  }
  if (fstat(file_.Get(), &original_) != 0) {
    RaiseErrno(path);
  }
  look_.Identity = IdentityOf(original_);
  look_.AtPath = look_.Identity;
  const TDescriptor atName(open(look_.Path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat there {};
  look_.Named = atName.Valid() && fstat(atName.Get(), &there) == 0 && SameInode(there, original_);
  // Replaced by a new file, the file that another program holds open would keep the old
  // content; and the file may have no name left (deleted, or its folder covered by a mount).
  look_.Facts.HeldOpen = throughOpenFile_;
  if (!look_.Named) {
    if (!throughOpenFile_) {
      throw ESaveTargetChanged();  // a link that now leads elsewhere than a moment ago
    }
    return;
  }
  const std::string given = NameOf(look_.Path);
  const std::string listed = ListedName(look_.Folder, given, original_);
  look_.Path = look_.Path.substr(0, look_.Path.size() - given.size()) + listed;
  // Every later step goes through the name as listed: exFAT through FUSE fails when a file is
  // renamed over while it is open by another spelling.
  if (listed != given) {
    file_ = TDescriptor(open(look_.Path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!file_.Valid() || fstat(file_.Get(), &original_) != 0) {
      RaiseErrno(look_.Path);
    }
    look_.AtPath = IdentityOf(original_);
  }
}

// The folder: whether it takes a new file with a hidden name, lets the file be taken out of it
// by a rename, and only grows.
void TPosixTarget::LookAtFolder() {
  TSaveTargetFacts& facts = look_.Facts;
  struct statx folder {};
  const bool folderSeen =
      statx(AT_FDCWD, look_.Folder.c_str(), 0, STATX_MODE | STATX_UID | STATX_GID, &folder) == 0;
  facts.FolderTakesNewFile =
      look_.Named && faccessat(AT_FDCWD, look_.Folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  const int folderError = facts.FolderTakesNewFile || !look_.Named ? 0 : errno;
  look_.FolderRefusal = folderError == 0 ? 0 : CodeOfErrno(folderError, look_.Path);
  // A folder whose name leaves no room in a path for a hidden name beside the file takes none.
  if (facts.FolderTakesNewFile && !HiddenNameFits(look_.Folder)) {
    facts.FolderTakesNewFile = false;
    look_.FolderRefusal = CodeOfErrno(ENAMETOOLONG, look_.Path);
  }
  // The rename takes the old file out of the folder, which the system refuses in a folder that
  // only grows, and in a shared folder with the sticky bit (as /tmp) to all but the owners of
  // the file or the folder and those who may act for the file's owner. A folder that cannot be
  // looked at counts as one that only grows: nothing is left in it that might stay.
  look_.FolderOnlyGrows =
      !folderSeen || (folder.stx_attributes & folder.stx_attributes_mask & STATX_ATTR_APPEND) != 0;
  if (look_.Facts.Exists) {
    facts.FolderLetsItBeReplaced = !look_.FolderOnlyGrows;
    renameActsForOwner_ = folderSeen && (folder.stx_mode & S_ISVTX) != 0 &&
                          original_.st_uid != geteuid() && folder.stx_uid != geteuid();
  }
}

// The file: one that this process may write, and what rules a new file out.
void TPosixTarget::LookAtFile() {
  TSaveTargetFacts& facts = look_.Facts;
  // A file that is not ours to write, or a folder or device, is refused as opening it for
  // writing would refuse it.
  if (!S_ISREG(original_.st_mode)) {
    throw EInOutError(ioErrorAccessDenied);
  }
  CheckWritable(file_.Get(), look_.Path);

  facts.OtherLinks = original_.st_nlink > 1;
  facts.MountPoint = MountedOnItsOwn(file_.Get(), look_.Folder, original_);
  onOverlay_ = OnOverlay(file_.Get());
  facts.TrialChangesFolder = onOverlay_;
  if (onOverlay_ && facts.OtherLinks && !OverlayKeepsLinks(file_.Get())) {
    throw EInOutError(ioErrorLinksWouldPart,
                      "Die Datei hat weitere Namen, die beim Schreiben auf diesem "
                      "Overlay-Dateisystem ihren alten Inhalt behielten; es wurde nichts "
                      "geschrieben");
  }
  readable_ = ReopenForReading(file_.Get());
  if (readable_.Valid()) {
    facts.NewFileCannotBeIt =
        FolderPassesAnotherProject(look_.Folder, ProjectId(readable_.Get())) ||
        HasNtfsAttributes(readable_.Get());
  }
}

// The checks of the folder come before those of the file, whose refusal of a file that is not
// ours to write needs the folder's facts no more.
TPosixTarget::TPosixTarget(const std::string& path) {
  LookAtName(path);
  LookAtFolder();
  if (look_.Facts.Exists) {
    LookAtFile();
  }
}

// Whether a new file could be given all that the target has, as far as that can be told without
// making one: its owner and group, and its extended attributes, of which an owner may give only
// its own (user.*) and the ACLs; the others (a file capability, trusted.*, security.*) take the
// privileges to set them.
bool TPosixTarget::NewFileCouldTakeAll() const {
  if (!readable_.Valid() || !NewFileCouldTakeTheOwner(*this)) {
    return false;
  }
  const bool privileged = HoldsCapability(CAP_SYS_ADMIN) && HoldsCapability(CAP_SETFCAP);
  for (const auto& [name, value] : AttributesOf(readable_.Get(), look_.Path)) {
    const bool ownersOwn = name.starts_with("user.") || name == "system.posix_acl_access" ||
                           name == "system.posix_acl_default";
    if (!ownersOwn && !privileged) {
      return false;
    }
  }
  return true;
}

// The very file that was looked at is opened for writing, and only a regular file.
void TPosixTarget::OpenForWriting() {
  writable_ = ProcessFdsVisible()
                  ? Reopen(file_.Get(), O_RDWR)
                  : TDescriptor(open(look_.Path.c_str(),
                                     O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!writable_.Valid()) {
    RaiseErrno(look_.Path);
  }
  // Looked at again: overlayfs has just copied a file of a lower layer up, and shows it so.
  struct stat looked {};
  if (fstat(writable_.Get(), &opened_) != 0 || fstat(file_.Get(), &looked) != 0 ||
      opened_.st_dev != looked.st_dev || opened_.st_ino != looked.st_ino) {
    throw EInOutError(ioErrorAccessDenied);
  }
  if (onOverlay_) {
    look_.AtPath = IdentityOf(opened_);
  }
}

std::size_t TPosixTarget::ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) {
  const int fd = writable_.Valid() ? writable_.Get() : readable_.Get();
  for (;;) {
    const ssize_t got = pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      RaiseErrno(look_.Path);
    }
  }
}

void TPosixTarget::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes,
                           std::size_t& written) {
  WriteAllAt(writable_.Get(), offset, bytes, look_.Path, position_, &written);
}

bool TPosixTarget::CutTo(std::uint64_t size) {
  if (opened_.st_size <= static_cast<off_t>(size)) {
    return false;
  }
  if (ftruncate(writable_.Get(), static_cast<off_t>(size)) != 0) {
    RaiseErrno(look_.Path);
  }
  return true;
}

void TPosixTarget::Flush() {
  ::Flush(writable_.Get(), look_.Path);
  writable_.Close(look_.Path);
}
