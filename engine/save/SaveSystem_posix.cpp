#include "SaveCalls_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "InOutError.h"

namespace {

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

// The state folders that the process may take, in the order in which they are asked.
std::string OwnStateFolder() {
  for (const std::string& candidate : StateFolderCandidates()) {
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

// Makes folder and those of its parents that are missing, for the user alone. A link in their
// place that leads nowhere is no folder; a file in folder's place raises ERROR_DIRECTORY, as
// FolderThere does.
void MakeFoldersFor(const std::string& folder, const std::string& path,
                    std::vector<std::string>& madeFolders) {
  bool madeHere = mkdir(folder.c_str(), 0700) == 0;
  if (!madeHere && errno != EEXIST) {
    if (errno != ENOENT || folder == "/" || folder.empty()) {
      RaiseErrno(path);
    }
    MakeFoldersFor(ParentFolder(folder), path, madeFolders);
    madeHere = mkdir(folder.c_str(), 0700) == 0;
    if (!madeHere && errno != EEXIST) {
      RaiseErrno(path);
    }
  }
  if (madeHere) {
    madeFolders.push_back(folder);
  }
  struct stat made {};
  if (stat(folder.c_str(), &made) != 0) {
    RaiseErrno(folder);
  }
  if (!S_ISDIR(made.st_mode)) {
    throw EInOutError(ioErrorDirectory);
  }
}

}  // namespace

bool FolderOnlyGrows(const std::string& folder) {
  struct statx info {};
  return statx(AT_FDCWD, folder.c_str(), 0, 0, &info) == 0 &&
         (info.stx_attributes & info.stx_attributes_mask & STATX_ATTR_APPEND) != 0;
}

std::unique_ptr<TTargetFile> TPosixSaveSystem::OpenTarget(const std::string& path) {
  return std::make_unique<TPosixTarget>(path);
}

TFileIdentity TPosixSaveSystem::IdentityAt(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? IdentityOf(info) : TFileIdentity{};
}

std::string TPosixSaveSystem::FolderOf(const std::string& path) {
  return ParentFolder(path);
}

std::unique_ptr<TNewFile> TPosixSaveSystem::MakeNewFile(const std::string& folder,
                                                        const std::string& forName,
                                                        TNewFileKind kind, bool trial,
                                                        bool ownerOnly) {
  auto file = std::make_unique<TPosixNewFile>(folder, forName, kind, trial, ownerOnly);
  return file->Made() ? std::move(file) : nullptr;
}

std::string TPosixSaveSystem::StateFolder() {
  return OwnStateFolder();
}

bool TPosixSaveSystem::FolderThere(const std::string& folder) {
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) {
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    throw EInOutError(ioErrorDirectory);
  }
  return true;
}

std::int32_t TPosixSaveSystem::FolderRefusal(const std::string& folder) {
  return FolderCanBeUsed(folder) ? 0 : CodeOfErrno(errno, folder);
}

void TPosixSaveSystem::MakeFolders(const std::string& folder, std::vector<std::string>& made) {
  MakeFoldersFor(folder, folder, made);
}

void TPosixSaveSystem::RemoveFolder(const std::string& folder) {
  rmdir(folder.c_str());
}

void TPosixSaveSystem::FlushFolder(const std::string& folder) {
  ::FlushFolder(folder, folder);
}

TSaveSystem& SystemSaveCalls() {
  static TPosixSaveSystem calls;
  return calls;
}
