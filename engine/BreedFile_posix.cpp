#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "BreedFile.h"
#include "FileSystem_posix.h"
#include "InOutError.h"

namespace {

int Descriptor(std::intptr_t handle) {
  return static_cast<int>(handle);
}

// Opens through /proc, or else by path, with O_NOATIME where the system allows it (the file's
// owner, or a process privileged over it), so reading a file leaves its access time alone.
int OpenWithAccess(int look, const std::string& path, int access) {
  for (const int noAtime : {O_NOATIME, 0}) {
    const int fd =
        ProcessFdsVisible()
            ? open(ProcessFdPath(look).c_str(), access | O_CLOEXEC | O_NOCTTY | noAtime)
            // Without /proc the path is opened again; O_NONBLOCK keeps a FIFO put in the file's
            // place meanwhile from blocking, and it is refused unless it is the file looked at.
            : open(path.c_str(), access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | noAtime);
    if (fd >= 0 || errno != EPERM || noAtime == 0) {
      return fd;
    }
  }
  return -1;
}

}  // namespace

TBreedFile::TBreedFile(const std::string& path, TFileAccess access) : handle_(-1), open_(false) {
  // The path is first opened without access to its content: opening a device or a FIFO, above
  // all for writing, already acts on it (it can arm a watchdog or change a serial line), so only
  // a regular file is opened for reading and writing, and that very file.
  const TDescriptor look(open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!look.Valid()) {
    RaiseErrno(path);
  }
  struct stat info {};
  if (fstat(look.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    throw EInOutError(ioErrorAccessDenied);
  }
  // On overlayfs an open for writing copies a file of a lower layer up, which parts it from its
  // other hard links: there the right to write is checked, as for a look that changes nothing.
  const bool writeChecked =
      access == faWriteChecked || (access == faReadWrite && OnOverlay(look.Get()));
  if (writeChecked) {
    CheckWritable(look.Get(), path);
  }
  TDescriptor fd(
      OpenWithAccess(look.Get(), path, access == faReadWrite && !writeChecked ? O_RDWR : O_RDONLY));
  if (!fd.Valid()) {
    RaiseErrno(path);
  }
  struct stat opened {};
  if (fstat(fd.Get(), &opened) != 0 || opened.st_dev != info.st_dev ||
      opened.st_ino != info.st_ino) {
    throw EInOutError(ioErrorAccessDenied);
  }
  identity_ = IdentityOf(opened);
  fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
  handle_ = fd.Release();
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
