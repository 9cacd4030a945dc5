#include "FileSystem_posix.h"

#include <attr/libattr.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <utility>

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
std::int32_t CodeOfErrno(int error, const std::string& path) {
  switch (error) {
    case ENOENT: {
      struct stat folder {};
      const bool folderExists = !path.empty() && stat(ParentFolder(path).c_str(), &folder) == 0 &&
                                S_ISDIR(folder.st_mode);
      return folderExists ? ioErrorFileNotFound : ioErrorPathNotFound;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL:
    case EILSEQ:
      return ioErrorPathNotFound;
    case EMFILE:
    case ENFILE:
      return ioErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ioErrorAccessDenied;
    case EBADF:
      return ioErrorInvalidHandle;
    case ENOMEM:
      return ioErrorNotEnoughMemory;
    case EXDEV:
      return ioErrorNotSameDevice;
    case ETXTBSY:
    case EBUSY:
      return ioErrorSharingViolation;
    case EEXIST:
      return ioErrorFileExists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ioErrorDiskFull;
    default:
      return ioErrorDeviceFailure;
  }
}

void RaiseErrno(const std::string& path) {
  throw EInOutError(CodeOfErrno(errno, path));
}

TDescriptor::~TDescriptor() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

TDescriptor& TDescriptor::operator=(TDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      close(fd_);
    }
    fd_ = other.Release();
  }
  return *this;
}

int TDescriptor::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void TDescriptor::Close(const std::string& path) {
  if (close(Release()) != 0) {
    RaiseErrno(path);
  }
}

std::string ParentFolder(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ProcessFdsVisible() {
  static const bool visible = access("/proc/self/fd", X_OK) == 0;
  return visible;
}

std::string ProcessFdPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

TDescriptor Reopen(int fd, int flags) {
  return TDescriptor(open(ProcessFdPath(fd).c_str(), flags | O_CLOEXEC | O_NOCTTY));
}

TDescriptor ReopenForReading(int fd) {
  TDescriptor readable = Reopen(fd, O_RDONLY | O_NOATIME);
  return readable.Valid() || errno != EPERM ? std::move(readable) : Reopen(fd, O_RDONLY);
}

unsigned InodeFlags(int fd) {
  int flags = 0;
  return ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? static_cast<unsigned>(flags) & keptInodeFlags
                                                 : 0;
}

std::uint32_t ProjectId(int fd) {
  fsxattr attributes{};
  return ioctl(fd, FS_IOC_FSGETXATTR, &attributes) == 0 ? attributes.fsx_projid : 0;
}

void WriteAll(int fd, const std::uint8_t* data, std::size_t count, const std::string& path,
              std::size_t* written) {
  while (count > 0) {
    const ssize_t got = write(fd, data, count);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      RaiseErrno(path);
    }
    if (got == 0) {
      throw EInOutError(ioErrorShortWrite);
    }
    data += got;
    count -= static_cast<std::size_t>(got);
    if (written != nullptr) {
      *written += static_cast<std::size_t>(got);
    }
  }
}

void WriteAllAt(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes,
                const std::string& path, std::uint64_t& position, std::size_t* written) {
  if (offset != position && lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    RaiseErrno(path);
  }
  position = offset;
  std::size_t done = 0;
  try {
    WriteAll(fd, bytes.data(), bytes.size(), path, &done);
  } catch (...) {
    position += done;
    if (written != nullptr) {
      *written = done;
    }
    throw;
  }
  position += done;
  if (written != nullptr) {
    *written = done;
  }
}

void Flush(int fd, const std::string& path) {
  if (fsync(fd) != 0) {
    RaiseErrno(path);
  }
}

void FlushFolder(const std::string& folder, const std::string& path) {
  // A folder that cannot be opened for reading (write and search rights alone) still holds the
  // name; the file system's own commit makes it last.
  const TDescriptor fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Valid()) {
    Flush(fd.Get(), path);
  }
}

namespace {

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

// Eight random hex digits. The system's random source is asked without waiting; a name that is
// taken is simply tried again, so the clock serves where it has nothing to give.
std::string RandomSuffix() {
  std::uint32_t value = 0;
  if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
    static std::uint32_t counter = 0;
    value =
        static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint32_t>(getpid()) << 16) ^ ++counter * 2654435761u;
  }
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%08x", value);
  return suffix;
}

}  // namespace

// "." + name + ".quillbrand-" + 8 hex digits, behind the folder and its "/".
constexpr std::size_t hiddenNameExtra = 1 + 12 + 8;

bool HiddenNameFits(const std::string& folder) {
  return folder.size() + 1 + hiddenNameExtra < PATH_MAX;
}

std::string CreateHiddenName(const std::string& folder, const std::string& fileName,
                             const std::string& errorPath,
                             const std::function<bool(const std::string&)>& place) {
  // Long names are cut so the hidden name stays within the file system's limit; file systems
  // with short names (eCryptfs keeps about 143 bytes) get shorter cuts.
  for (const std::size_t limit :
       {std::size_t{200}, std::size_t{100}, std::size_t{40}, std::size_t{0}}) {
    // The whole path stays within the system's limit too.
    const std::size_t room = PATH_MAX - 1 > folder.size() + hiddenNameExtra
                                 ? PATH_MAX - 1 - folder.size() - hiddenNameExtra
                                 : 0;
    const std::string name = CutAtCharacter(fileName, std::min(limit, room));
    for (int attempt = 0;; ++attempt) {
      const std::string path = folder + "." + name + ".quillbrand-" + RandomSuffix();
      if (place(path)) {
        return path;
      }
      if (errno == ENAMETOOLONG && limit > 0) {
        break;
      }
      if (errno != EEXIST || attempt == 100) {
        RaiseErrno(errorPath);
      }
    }
  }
  RaiseErrno(errorPath);
}

void CheckWritable(int fd, const std::string& path) {
  const std::string reached = ProcessFdsVisible() ? ProcessFdPath(fd) : path;
  if (faccessat(AT_FDCWD, reached.c_str(), W_OK, AT_EACCESS) != 0) {
    RaiseErrno(path);
  }
  // Write access is granted to a file that only grows, but an open that may overwrite it is not.
  struct statx info {};
  if (statx(fd, "", AT_EMPTY_PATH, 0, &info) == 0 &&
      (info.stx_attributes & STATX_ATTR_APPEND) != 0) {
    throw EInOutError(ioErrorAccessDenied);
  }
}

bool OnOverlay(int fd) {
  struct statfs info {};
  return fstatfs(fd, &info) == 0 && info.f_type == OVERLAYFS_SUPER_MAGIC;
}

TFileIdentity IdentityOf(const struct stat& info) {
  TFileIdentity identity{};
  identity.Known = true;
  identity.Volume = info.st_dev;
  const auto number = static_cast<std::uint64_t>(info.st_ino);
  static_assert(sizeof number <= sizeof identity.Number);
  std::memcpy(identity.Number.data(), &number, sizeof number);
  identity.Size = info.st_size;
  identity.ChangeTime =
      static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
  return identity;
}

namespace {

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

}  // namespace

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

std::vector<std::string> StateFolderCandidates() {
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
  return candidates;
}
