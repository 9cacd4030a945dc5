#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "InOutError.h"
#include "SaveErrors.h"
#include "SaveTarget_posix.h"

namespace {

// Makes folder and those of its parents that are missing, for the user alone. A link in their
// place that leads nowhere is no folder.
void MakeFolders(const std::string& folder, const std::string& path) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    if (errno != ENOENT || folder == "/" || folder.empty()) {
      RaiseErrno(path);
    }
    MakeFolders(ParentFolder(folder), path);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      RaiseErrno(path);
    }
  }
  struct stat made {};
  if (stat(folder.c_str(), &made) != 0) {
    RaiseErrno(folder);
  }
  if (!S_ISDIR(made.st_mode)) {
    throw EInOutError(CodeOfErrno(ENOTDIR, folder));
  }
}

// The complete new content of a file that is written in place, flushed to the disk before the
// file is touched, so that a write of the file that stops part-way leaves it whole somewhere.
// Unless it is kept, it removes itself.
class TSafetyCopy {
 public:
  TSafetyCopy(const std::string& folder, const std::string& target,
              std::span<const std::uint8_t> bytes) {
    MakeFolders(folder.substr(0, folder.size() - 1), target);
    TDescriptor fd;
    path_ = CreateHiddenName(folder, NameOf(target), target, [&](const std::string& path) {
      fd =
          TDescriptor(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
      return fd.Valid();
    });
    try {
      WriteAll(fd.Get(), bytes.data(), bytes.size(), target);
      Flush(fd.Get(), target);
      fd.Close(target);
      FlushFolder(ParentFolder(path_), target);
    } catch (...) {
      unlink(path_.c_str());
      throw;
    }
  }
  ~TSafetyCopy() {
    if (!kept_) {
      unlink(path_.c_str());
    }
  }
  TSafetyCopy(const TSafetyCopy&) = delete;
  TSafetyCopy& operator=(const TSafetyCopy&) = delete;

  const std::string& Path() const { return path_; }
  // Leaves the copy where it is, for the user.
  void Keep() { kept_ = true; }
  // Removes the copy now that the file holds its content; a copy that cannot be removed is left
  // and said (ESaveCopyLeft).
  void Remove() {
    kept_ = true;
    if (unlink(path_.c_str()) != 0) {
      if (errno != ENOENT) {
        throw ESaveCopyLeft(CodeOfErrno(errno, path_), path_);
      }
      return;
    }
    // The file is saved by now: a copy that comes back after a crash is only a stray file.
    try {
      FlushFolder(ParentFolder(path_), path_);
    } catch (const EInOutError&) {
    }
  }

 private:
  std::string path_;
  bool kept_ = false;
};

}  // namespace

void TSaveTarget::WriteInPlace(std::span<const std::uint8_t> bytes) {
  const TImpl& target = *impl_;
  // The very file that was looked at is opened for writing, and only a regular file.
  TDescriptor file = ProcessFdsVisible()
                         ? Reopen(target.file.Get(), O_RDWR)
                         : TDescriptor(open(target.path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY |
                                                                     O_NONBLOCK | O_NOFOLLOW));
  if (!file.Valid()) {
    RaiseErrno(target.path);
  }
  // Looked at again: overlayfs has just copied a file of a lower layer up, and shows it so.
  struct stat opened {};
  struct stat looked {};
  if (fstat(file.Get(), &opened) != 0 || fstat(target.file.Get(), &looked) != 0 ||
      opened.st_dev != looked.st_dev || opened.st_ino != looked.st_ino) {
    throw EInOutError(ioErrorAccessDenied);
  }

  TSafetyCopy copy(target.copyFolder, target.path, bytes);
  try {
    WriteAll(file.Get(), bytes.data(), bytes.size(), target.path);
    // The file keeps its length; it is cut only where it grew since it was loaded.
    if (opened.st_size > static_cast<off_t>(bytes.size()) &&
        ftruncate(file.Get(), static_cast<off_t>(bytes.size())) != 0) {
      RaiseErrno(target.path);
    }
  } catch (const EInOutError& error) {
    copy.Keep();
    throw ESaveIncomplete::WrittenInPart(error.ErrorCode, copy.Path());
  }
  // Every byte is written: a flush or close that fails leaves the copy, whole, for the file's new
  // content may not last.
  try {
    Flush(file.Get(), target.path);
    file.Close(target.path);
  } catch (const EInOutError& error) {
    copy.Keep();
    throw ESaveIncomplete::WrittenNotFlushed(error.ErrorCode, copy.Path());
  }
  copy.Remove();
}
