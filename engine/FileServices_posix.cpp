#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "FileServices.h"
#include "InOutError.h"

// How the host's errno values meet the codes a Windows user knows:
// clang-format off
//   ENOENT                                  2  file not found (3 when a folder on the way is missing)
//   ENOTDIR ENAMETOOLONG ELOOP EINVAL EILSEQ 3  path not found, or a name the file system rejects
//   EMFILE ENFILE                           4  too many open files
//   EACCES EPERM EROFS EISDIR, not regular  5  access denied
//   EBADF                                   6  invalid handle
//   ENOMEM                                  8  not enough memory
//   EXDEV                                  17  not the same device
//   ETXTBSY EBUSY                          32  sharing violation
//   EEXIST                                 80  file exists
//   ENOSPC EDQUOT EFBIG                   112  disk full
//   EIO and every other value              31  device failure
// clang-format on
namespace {

std::string ParentFolder(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::int32_t CodeOfErrno(int error, const std::string& path) {
  switch (error) {
    case ENOENT: {
      struct stat folder {};
      const bool folderExists = !path.empty() && stat(ParentFolder(path).c_str(), &folder) == 0 &&
                                S_ISDIR(folder.st_mode);
      return folderExists ? 2 : 3;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL:
    case EILSEQ:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return 5;
    case EBADF:
      return 6;
    case ENOMEM:
      return 8;
    case EXDEV:
      return 17;
    case ETXTBSY:
    case EBUSY:
      return 32;
    case EEXIST:
      return 80;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return 112;
    default:
      return 31;
  }
}

[[noreturn]] void RaiseErrno(const std::string& path) {
  throw EInOutError(CodeOfErrno(errno, path));
}

int Descriptor(std::intptr_t handle) {
  return static_cast<int>(handle);
}

// Writes every byte, in as few calls as the kernel allows.
void WriteAll(int fd, const std::uint8_t* data, std::size_t count, const std::string& path) {
  while (count > 0) {
    const ssize_t written = write(fd, data, count);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      RaiseErrno(path);
    }
    if (written == 0) {
      throw EInOutError(ioErrorShortWrite);
    }
    data += written;
    count -= static_cast<std::size_t>(written);
  }
}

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

// Whether files can be reached through /proc/self/fd, which lets an open file be opened again
// or given a name.
bool ProcessFdsVisible() {
  static const bool visible = access("/proc/self/fd", X_OK) == 0;
  return visible;
}

std::string ProcessFdPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// Cuts name to at most limit bytes without splitting a UTF-8 character.
std::string CutAtCharacter(const std::string& name, std::size_t limit) {
  if (name.size() <= limit) {
    return name;
  }
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return name.substr(0, cut);
}

// The text after "name:" on its line of /proc/self/status; empty where there is none.
std::string ProcessStatus(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
        line[name.size()] == ':') {
      return line.substr(name.size() + 1);
    }
  }
  return {};
}

// The mode bits that the process's umask takes from a new file.
mode_t CurrentUmask() {
  if (const std::string mask = ProcessStatus("Umask"); !mask.empty()) {
    return static_cast<mode_t>(std::strtoul(mask.c_str(), nullptr, 8));
  }
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

// Errors of an O_TMPFILE open that say only that the file system or kernel has no unnamed files.
bool LacksUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

// The new content of a file, in the target's folder and readable by its owner alone. Where the
// file system allows, it has no name until the moment before it replaces the target, so a process
// killed while writing leaves nothing behind; elsewhere it is a hidden file beside the target.
// Unless it was committed it removes itself.
class TNewContent {
 public:
  explicit TNewContent(const std::string& target) : target_(target) {
    if (ProcessFdsVisible()) {
      fd_ = open(ParentFolder(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
      if (fd_ < 0 && !LacksUnnamedFiles(errno)) {
        RaiseErrno(target);
      }
    }
    if (fd_ < 0) {
      named_ = true;
      CreateName([this](const std::string& path) {
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        return fd_ >= 0;
      });
    }
  }
  ~TNewContent() {
    if (fd_ >= 0) {
      close(fd_);
    }
    if (named_ && !committed_) {
      unlink(path_.c_str());
    }
  }
  TNewContent(const TNewContent&) = delete;
  TNewContent& operator=(const TNewContent&) = delete;

  int Descriptor() const { return fd_; }

  // Closes the file and puts it in the target's place.
  void Commit() {
    const int written = fd_;
    fd_ = -1;
    if (!named_) {
      // A close reports the last write errors of some file systems, so it comes before the file
      // gets a name; a second descriptor keeps the unnamed file alive meanwhile.
      fd_ = dup(written);
      if (fd_ < 0) {
        close(written);
        RaiseErrno(target_);
      }
    }
    if (close(written) != 0) {
      RaiseErrno(target_);
    }
    if (!named_) {
      CreateName([this](const std::string& path) {
        return linkat(AT_FDCWD, ProcessFdPath(fd_).c_str(), AT_FDCWD, path.c_str(),
                      AT_SYMLINK_FOLLOW) == 0;
      });
      named_ = true;
    }
    if (rename(path_.c_str(), target_.c_str()) != 0) {
      RaiseErrno(target_);
    }
    committed_ = true;
  }

 private:
  // Gives the file a hidden name beside the target through place, which fails with EEXIST when
  // the name is taken.
  template <typename TPlace>
  void CreateName(TPlace place) {
    const auto slash = target_.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    // Long names are cut, so the temporary name stays within the file system's limit too.
    const std::string name =
        CutAtCharacter(slash == std::string::npos ? target_ : target_.substr(slash + 1), 200);
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "%08x", random());
      path_ = folder + "." + name + ".quillbrand-" + suffix;
      if (place(path_)) {
        return;
      }
      if (errno != EEXIST || attempt == 100) {
        RaiseErrno(target_);
      }
    }
  }

  std::string target_;
  int fd_ = -1;
  bool named_ = false;
  std::string path_;
  bool committed_ = false;
};

void FlushFolder(const std::string& path) {
  // The rename is durable only once the folder itself is on disk; a folder that cannot be
  // flushed still holds the new file, so this is best effort.
  const int fd = open(ParentFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

}  // namespace

TBreedFile::TBreedFile(const std::string& path) : handle_(-1), open_(false) {
  // The path is first opened without access to its content: opening a device or a FIFO, above
  // all for writing, already acts on it (it can arm a watchdog or change a serial line), so only
  // a regular file is opened for reading and writing, and that very file.
  const int look = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (look < 0) {
    RaiseErrno(path);
  }
  struct stat info {};
  if (fstat(look, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(look);
    throw EInOutError(5);
  }
  int fd = -1;
  if (ProcessFdsVisible()) {
    fd = open(ProcessFdPath(look).c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  } else {
    // Without /proc the path is opened again; O_NONBLOCK keeps a FIFO put in the file's place
    // meanwhile from blocking, and it is refused unless it is the file looked at.
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  }
  const int error = errno;
  close(look);
  if (fd < 0) {
    errno = error;
    RaiseErrno(path);
  }
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino) {
    close(fd);
    throw EInOutError(5);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  handle_ = fd;
  open_ = true;
}

TBreedFile::~TBreedFile() {
  if (open_) {
    close(Descriptor(handle_));
  }
}

std::int64_t TBreedFile::Size() {
  struct stat info {};
  if (fstat(Descriptor(handle_), &info) != 0) {
    RaiseErrno("");
  }
  return info.st_size;
}

std::size_t TBreedFile::ReadFromSystem(std::uint8_t* buffer, std::size_t count) {
  ssize_t got;
  do {
    got = read(Descriptor(handle_), buffer, count);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    RaiseErrno("");
  }
  return static_cast<std::size_t>(got);
}

std::int64_t TBreedFile::Position() {
  const off_t position = lseek(Descriptor(handle_), 0, SEEK_CUR);
  if (position < 0) {
    RaiseErrno("");
  }
  return position;
}

void TBreedFile::Close() {
  open_ = false;
  if (close(Descriptor(handle_)) != 0) {
    RaiseErrno("");
  }
}

namespace {

// The file that a replace of path writes, after the checks that come before anything is written.
struct TReplaceTarget {
  std::string path;
  bool exists;
  struct stat original;
};

TReplaceTarget InspectTarget(const std::string& path) {
  if (path.empty()) {
    throw EInOutError(3);
  }
  TReplaceTarget target{ResolveLinks(path), false, {}};
  target.exists = stat(target.path.c_str(), &target.original) == 0;
  if (!target.exists && errno != ENOENT) {
    RaiseErrno(target.path);
  }
  if (target.exists) {
    // A rename would replace a file that is not ours to write, or a folder or device, without
    // asking: refuse those as opening them for writing would.
    if (!S_ISREG(target.original.st_mode)) {
      throw EInOutError(5);
    }
    if (faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) {
      RaiseErrno(target.path);
    }
  }
  return target;
}

// Whether the process may remove other users' files from a folder with the sticky bit.
bool MayReplaceOthersFiles() {
  if (const std::string capabilities = ProcessStatus("CapEff"); !capabilities.empty()) {
    return ((std::strtoull(capabilities.c_str(), nullptr, 16) >> CAP_FOWNER) & 1) != 0;
  }
  return geteuid() == 0;
}

// Refuses a replace that the target's folder would refuse, before anything is written there.
void CheckFolderTakesReplacement(const TReplaceTarget& target) {
  // The new content is made in the target's folder.
  const std::string folder = ParentFolder(target.path);
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    RaiseErrno(target.path);
  }
  // The rename takes the old file out of the folder, which the system refuses in a folder that
  // only grows, and in a shared folder with the sticky bit (as /tmp) to all but the owners of
  // the file or the folder. Found only after the new content was linked there, that refusal
  // would leave it behind in a folder that only grows.
  struct statx info {};
  if (!target.exists || statx(AT_FDCWD, folder.c_str(), 0, STATX_MODE | STATX_UID, &info) != 0) {
    return;
  }
  const bool appendOnly = (info.stx_attributes & STATX_ATTR_APPEND) != 0;
  const bool othersFileInSharedFolder = (info.stx_mode & S_ISVTX) != 0 &&
                                        target.original.st_uid != geteuid() &&
                                        info.stx_uid != geteuid() && !MayReplaceOthersFiles();
  if (appendOnly || othersFileInSharedFolder) {
    throw EInOutError(CodeOfErrno(EPERM, target.path));
  }
}

}  // namespace

void CheckReplaceable(const std::string& path) {
  CheckFolderTakesReplacement(InspectTarget(path));
}

void ReplaceFileContent(const std::string& path, std::span<const std::uint8_t> bytes) {
  const TReplaceTarget inspected = InspectTarget(path);
  CheckFolderTakesReplacement(inspected);
  const std::string& target = inspected.path;
  const bool exists = inspected.exists;
  const struct stat& original = inspected.original;

  TNewContent content(target);
  const int fd = content.Descriptor();
  WriteAll(fd, bytes.data(), bytes.size(), target);
  if (fsync(fd) != 0) {
    RaiseErrno(target);
  }
  // The file gets its final owner and mode only now, just before it takes the target's place:
  // until then nobody else can read it. The owner comes first, since a change of owner clears
  // the set-user and set-group bits.
  if (exists) {
    // Keeps the owner when an administrator saves somebody else's file, or at least the group
    // when a member of the file's group saves it; elsewhere the file belongs to whoever saved
    // it, as any new file would.
    if ((original.st_uid != geteuid() || original.st_gid != getegid()) &&
        fchown(fd, original.st_uid, original.st_gid) != 0) {
      [[maybe_unused]] const int ignored = fchown(fd, static_cast<uid_t>(-1), original.st_gid);
    }
  }
  const mode_t mode = exists ? original.st_mode & 07777 : 0666 & ~CurrentUmask();
  if (fchmod(fd, mode) != 0) {
    RaiseErrno(target);
  }
  content.Commit();
  FlushFolder(target);
}
