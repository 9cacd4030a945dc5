#include "SaveTarget_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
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

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether two names differ at most in the case of their ASCII letters.
bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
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
        (SameFile(info, original) ||
         (EqualIgnoringCase(others[i], name) && info.st_size == original.st_size &&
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

// Whether the nearest part of path that exists belongs to this process's user, so that folders
// made below it are the user's own: an administrator's save with a user's HOME must not make
// folders in that user's home. A link that leads nowhere counts as what it is, its owner's.
bool NearestPartIsMine(std::string path) {
  for (;;) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 || lstat(path.c_str(), &info) == 0) {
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
// says why not. A link on the way that leads nowhere (to a drive that is not mounted) takes none.
bool FolderCanBeUsed(std::string folder) {
  for (;;) {
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) {
      return true;
    }
    struct stat link {};
    if (errno != ENOENT || folder == "/" || folder.empty() || lstat(folder.c_str(), &link) == 0) {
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
  bool throughOpenFile = false;
  target.path = ResolveLinks(path, throughOpenFile);
  // The system follows the links itself, a link to an open file to that very file.
  target.file = TDescriptor(open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!target.file.Valid() && errno != ENOENT) {
    RaiseErrno(path);
  }
  target.exists = target.file.Valid();
  TSaveTargetFacts& facts = target.facts;
  facts.Exists = target.exists;
  target.named = true;
  target.folder = ParentFolder(target.path);
  if (target.exists) {
    if (fstat(target.file.Get(), &target.original) != 0) {
      RaiseErrno(path);
    }
    target.identity = IdentityOf(target.original);
    const TDescriptor atName(open(target.path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat there {};
    target.named =
        atName.Valid() && fstat(atName.Get(), &there) == 0 && SameFile(there, target.original);
    // Replaced by a new file, the file that another program holds open would keep the old
    // content; and the file may have no name left (deleted, or its folder covered by a mount).
    facts.HeldOpen = throughOpenFile;
    if (!target.named && !throughOpenFile) {
      throw ESaveTargetChanged();  // a link that now leads elsewhere than a moment ago
    }
  }
  if (target.exists && target.named) {
    const std::string given = NameOf(target.path);
    const std::string listed = ListedName(target.folder, given, target.original);
    target.path = target.path.substr(0, target.path.size() - given.size()) + listed;
    // Every later step goes through the name as listed: exFAT through FUSE fails when a file is
    // renamed over while it is open by another spelling.
    if (listed != given) {
      target.file = TDescriptor(open(target.path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (!target.file.Valid() || fstat(target.file.Get(), &target.original) != 0) {
        RaiseErrno(target.path);
      }
    }
  }

  struct statx folder {};
  const bool folderSeen =
      statx(AT_FDCWD, target.folder.c_str(), 0, STATX_MODE | STATX_UID | STATX_GID, &folder) == 0;
  facts.FolderTakesNewFile =
      target.named && faccessat(AT_FDCWD, target.folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  target.folderError = facts.FolderTakesNewFile || !target.named ? 0 : errno;
  // A folder whose name leaves no room in a path for a hidden name beside the file takes none.
  if (facts.FolderTakesNewFile && !HiddenNameFits(target.folder)) {
    facts.FolderTakesNewFile = false;
    target.folderError = ENAMETOOLONG;
  }
  if (!target.exists) {
    return;
  }

  const struct stat& original = target.original;
  // A file that is not ours to write, or a folder or device, is refused as opening it for
  // writing would refuse it.
  if (!S_ISREG(original.st_mode)) {
    throw EInOutError(ioErrorAccessDenied);
  }
  CheckWritable(target.file.Get(), target.path);

  facts.OtherLinks = original.st_nlink > 1;
  facts.MountPoint = MountedOnItsOwn(target.file.Get(), target.folder, original);
  target.onOverlay = OnOverlay(target.file.Get());
  if (target.onOverlay && facts.OtherLinks && !OverlayKeepsLinks(target.file.Get())) {
    throw EInOutError(ioErrorLinksWouldPart,
                      "Die Datei hat weitere Namen, die beim Schreiben auf diesem "
                      "Overlay-Dateisystem ihren alten Inhalt behielten; es wurde nichts "
                      "geschrieben");
  }
  // The rename takes the old file out of the folder, which the system refuses in a folder that
  // only grows, and in a shared folder with the sticky bit (as /tmp) to all but the owners of
  // the file or the folder and those who may act for the file's owner.
  facts.FolderLetsItBeReplaced = folderSeen && !AppendOnly(folder);
  target.renameActsForOwner = folderSeen && (folder.stx_mode & S_ISVTX) != 0 &&
                              original.st_uid != geteuid() && folder.stx_uid != geteuid();

  target.readable = ReopenForReading(target.file.Get());
  if (target.readable.Valid()) {
    target.newFileCannotBeIt =
        FolderPassesAnotherProject(target.folder, ProjectId(target.readable.Get())) ||
        HasNtfsAttributes(target.readable.Get());
  }

  // The safety copy of the in-place way goes beside the file where it can be removed again.
  if (facts.FolderTakesNewFile && folderSeen && !AppendOnly(folder)) {
    target.copyFolder = target.folder + "/";
  } else if (const std::string state = StateFolder(); state.empty()) {
    target.copyError = ioErrorAccessDenied;  // the process has no folder of its own
  } else if (FolderCanBeUsed(state)) {
    target.copyFolder = state + "/";
  } else {
    target.copyError = CodeOfErrno(errno, state);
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
    throw EInOutError(target.folderError != 0 ? CodeOfErrno(target.folderError, target.path)
                                              : target.copyError);
  }
}
