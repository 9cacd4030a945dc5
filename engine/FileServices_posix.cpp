#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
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

// A temporary file beside the target that removes itself unless it was committed.
class TTemporaryFile {
 public:
  explicit TTemporaryFile(const std::string& target) {
    const auto slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    // Cut long names, so the temporary name stays within the file system's limit too.
    const std::string name =
        (slash == std::string::npos ? target : target.substr(slash + 1)).substr(0, 200);
    // Created exclusively with the usual mode, so the kernel applies the umask to a new file.
    std::random_device random;
    for (int attempt = 0; fd_ < 0; ++attempt) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "%08x", random());
      path_ = folder + "." + name + ".quillbrand-" + suffix;
      fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd_ < 0 && (errno != EEXIST || attempt == 100)) {
        RaiseErrno(target);
      }
    }
  }
  ~TTemporaryFile() {
    if (fd_ >= 0) {
      close(fd_);
    }
    if (!committed_) {
      unlink(path_.c_str());
    }
  }
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  int Descriptor() const { return fd_; }
  void Close() {
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) {
      RaiseErrno(path_);
    }
  }
  void CommitAs(const std::string& target) {
    if (rename(path_.c_str(), target.c_str()) != 0) {
      RaiseErrno(target);
    }
    committed_ = true;
  }

 private:
  int fd_ = -1;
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
  // O_NONBLOCK keeps a FIFO or a device from blocking the open; such files are refused below.
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    RaiseErrno(path);
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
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

void ReplaceFileContent(const std::string& path, std::span<const std::uint8_t> bytes) {
  if (path.empty()) {
    throw EInOutError(3);
  }
  const std::string target = ResolveLinks(path);
  struct stat original {};
  const bool exists = stat(target.c_str(), &original) == 0;
  if (!exists && errno != ENOENT) {
    RaiseErrno(target);
  }
  if (exists) {
    // A rename would replace a file that is not ours to write, or a folder or device, without
    // asking: refuse those as opening them for writing would.
    if (!S_ISREG(original.st_mode)) {
      throw EInOutError(5);
    }
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      RaiseErrno(target);
    }
  }

  TTemporaryFile temporary(target);
  WriteAll(temporary.Descriptor(), bytes.data(), bytes.size(), target);
  if (exists) {
    if (fchmod(temporary.Descriptor(), original.st_mode & 07777) != 0) {
      RaiseErrno(target);
    }
    // Keeps the owner when an administrator saves somebody else's file; elsewhere it fails
    // harmlessly and the file belongs to whoever saved it, as any new file would.
    if (original.st_uid != geteuid() || original.st_gid != getegid()) {
      [[maybe_unused]] const int ignored =
          fchown(temporary.Descriptor(), original.st_uid, original.st_gid);
    }
  }
  if (fsync(temporary.Descriptor()) != 0) {
    RaiseErrno(target);
  }
  temporary.Close();
  temporary.CommitAs(target);
  FlushFolder(target);
}
