#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "FileSystem_posix.h"
#include "InOutError.h"
#include "UndoStore.h"

namespace {

std::int32_t CodeOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ioErrorPathNotFound;
    case EMFILE:
    case ENFILE:
      return ioErrorTooManyOpenFiles;
    case ENOMEM:
      return ioErrorNotEnoughMemory;
    case ENOSPC:
    case EDQUOT:
      return ioErrorDiskFull;
    case EIO:
      return ioErrorDeviceFailure;
    case EEXIST:
      return ioErrorFileExists;
    default:
      return ioErrorAccessDenied;
  }
}

[[noreturn]] void RaiseErrno() {
  throw EInOutError(CodeOf(errno));
}

// Makes folder and the folders on its way that are missing, for this user alone.
void MakeFolders(const std::string& folder) {
  struct stat info {};
  if (stat(folder.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) {
      throw EInOutError(ioErrorAccessDenied);
    }
    return;
  }
  const std::size_t slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    MakeFolders(folder.substr(0, slash));
  }
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    RaiseErrno();
  }
}

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      if (written == 0) {
        errno = ENOSPC;
      }
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  return true;
}

// Whether the nearest part of path that exists is this process's user's, so that what is made
// below it is the user's own: the window run by an administrator with a user's HOME keeps nothing
// in that user's home.
bool NearestPartIsMine(std::string path) {
  for (;;) {
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0) {
      return info.st_uid == geteuid();
    }
    const std::size_t slash = path.find_last_of('/');
    // A part on the way that is a file is the nearest that exists, as a missing one is passed.
    if ((errno != ENOENT && errno != ENOTDIR) || slash == std::string::npos || slash == 0) {
      return false;
    }
    path.resize(slash);
  }
}

}  // namespace

std::string StateFolderForUndo() {
  for (const std::string& candidate : StateFolderCandidates()) {
    if (NearestPartIsMine(candidate)) {
      return candidate;
    }
  }
  return "";
}

bool IsUsersAlone(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && info.st_uid == geteuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string StateFolderAsNamed() {
  return "~/.local/state/quillbrand";
}

std::filesystem::path SystemPathOf(const std::string& path) {
  return path;
}

std::string EnginePathOf(const std::filesystem::path& path) {
  return path.string();
}

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinedPath(const std::string& folder, const std::string& name) {
  return folder + "/" + name;
}

std::string TimeForName(std::int64_t savedAt) {
  const std::time_t seconds = static_cast<std::time_t>(savedAt / 1'000'000'000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d %H-%M-%S", &local);
  return text;
}

bool StoreNewFile(const std::string& folder, const std::string& name,
                  std::span<const std::uint8_t> bytes) {
  MakeFolders(folder);
  const std::string whole = folder + "/" + name;
  struct stat taken {};
  if (lstat(whole.c_str(), &taken) == 0) {
    return false;
  }
  // Hidden and ending in ".part", which no record does, until it is whole.
  const std::string part = folder + "/." + std::to_string(getpid()) + "-" + name + ".part";
  const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    RaiseErrno();
  }
  const auto fail = [&] {
    const int error = errno;
    close(fd);
    unlink(part.c_str());
    throw EInOutError(CodeOf(error));
  };
  if (!WriteAll(fd, bytes) || fsync(fd) != 0) {
    fail();
  }
  if (close(fd) != 0) {
    const int error = errno;
    unlink(part.c_str());
    throw EInOutError(CodeOf(error));
  }
  // A link takes the name only where no file has it, also one made since the look above.
  int linked = link(part.c_str(), whole.c_str());
  int linkError = errno;
  if (linked != 0 && (linkError == EPERM || linkError == EOPNOTSUPP)) {
    // A file system without hard links (FAT) still renames without replacing.
    linked = renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, whole.c_str(), RENAME_NOREPLACE);
    linkError = errno;
  }
  unlink(part.c_str());
  if (linked != 0) {
    if (linkError == EEXIST) {
      return false;
    }
    throw EInOutError(CodeOf(linkError));
  }
  const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    const bool flushed = fsync(folderFd) == 0;
    const int error = errno;
    close(folderFd);
    if (!flushed) {
      unlink(whole.c_str());
      throw EInOutError(CodeOf(error));
    }
  }
  return true;
}
