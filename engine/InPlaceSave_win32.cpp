#include <optional>

#include "FileSecurity_win32.h"
#include "InOutError.h"
#include "SaveErrors.h"
#include "SaveTarget_win32.h"

namespace {

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The errors with which a place refuses the safety copy, or shows that it is no folder (a file
// named Quillbrand, a link that leads nowhere): the copy goes to the next place.
bool RefusesCopy(std::int32_t error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_FILE_NOT_FOUND || error == ERROR_DIRECTORY || error == ERROR_ALREADY_EXISTS;
}

// Whether folder (ending in "\") is there, as a folder; raises ERROR_DIRECTORY where something
// else stands in its place.
bool FolderThere(const std::wstring& folder) {
  // Without its last "\", but for a drive's root: a file's name with one is no name at all.
  const std::wstring name = folder.size() > 1 && folder[folder.size() - 2] != L':'
                                ? folder.substr(0, folder.size() - 1)
                                : folder;
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    throw EInOutError(ERROR_DIRECTORY);
  }
  return true;
}

// Whether folder lets this process make files, or, where it is missing, the nearest of its
// parents that exists lets it make the folders on the way. A file where a folder would be (a
// file named Quillbrand) takes nothing.
bool FolderCanBeUsed(std::wstring folder) {
  while (folder.size() > 1 && folder.back() == L'\\') {
    folder.pop_back();
  }
  for (bool missing = false;; missing = true) {
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
             FolderGrants(folder, missing ? FILE_ADD_SUBDIRECTORY : FILE_ADD_FILE);
    }
    if (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND) {
      return false;
    }
    const std::wstring parent = ParentFolder(folder);
    if (parent.size() <= 1 || parent.size() >= folder.size()) {
      return false;
    }
    folder = parent.substr(0, parent.size() - 1);
  }
}

// Makes folder (ending in "\") and those of its parents that are missing. A folder that is there
// is taken as it is: made again, a drive's root answers with access denied, not "exists".
void MakeFolders(const std::wstring& folder) {
  if (FolderThere(folder)) {
    return;
  }
  const std::wstring path = folder.substr(0, folder.size() - 1);
  if (CreateDirectoryW(path.c_str(), nullptr)) {
    return;
  }
  const std::wstring parent = ParentFolder(path);
  if (GetLastError() != ERROR_PATH_NOT_FOUND || parent.size() <= 1 || parent == folder) {
    RaiseLastError();
  }
  MakeFolders(parent);
  if (!CreateDirectoryW(path.c_str(), nullptr)) {
    RaiseLastError();
  }
}

// The complete new content of a file that is written in place, under a hidden name in the first
// of its places that takes it, flushed to the disk before the file is touched, so that a write of
// the file that stops part-way leaves it whole somewhere. It is open through one handle, through
// which it deletes itself when it is let go, unless it is kept for the user.
class TSafetyCopy {
 public:
  // A copy in the first of folders that takes one; with making, missing folders are made, and
  // without, a folder that is missing counts as one that takes it where its nearest parent lets
  // it be made. Raises access denied where none takes it.
  // A trial's copy (without making) is deleted when its handle closes, however the program ends.
  TSafetyCopy(const std::vector<std::wstring>& folders, const std::wstring& target, bool making) {
    const DWORD flags = FILE_ATTRIBUTE_HIDDEN | (making ? 0 : FILE_FLAG_DELETE_ON_CLOSE);
    for (const std::wstring& folder : folders) {
      try {
        if (making) {
          MakeFolders(folder);
        } else if (!FolderThere(folder)) {
          if (FolderCanBeUsed(folder)) {
            return;
          }
          continue;
        }
        path_ = CreateHiddenName(folder, NameOf(target), L".copy", [&](const std::wstring& path) {
          file_ = THandle(CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                                      nullptr, CREATE_NEW, flags, nullptr));
          return file_.Valid();
        });
        return;
      } catch (const EInOutError& error) {
        if (!RefusesCopy(error.ErrorCode)) {
          throw;
        }
      }
    }
    throw EInOutError(ERROR_ACCESS_DENIED);
  }
  ~TSafetyCopy() {
    if (file_.Valid()) {
      DeleteThrough(file_.Get());
    }
  }
  TSafetyCopy(const TSafetyCopy&) = delete;
  TSafetyCopy& operator=(const TSafetyCopy&) = delete;

  void Write(std::span<const std::uint8_t> bytes) const {
    WriteAll(file_.Get(), bytes.data(), bytes.size());
    if (!FlushFileBuffers(file_.Get())) {
      RaiseLastError();
    }
  }

  const std::wstring& Path() const { return path_; }

  // Removes the copy now that the file holds its content; a copy that cannot be removed is left,
  // no longer hidden, and said (ESaveCopyLeft).
  void Remove() {
    if (!DeleteThrough(file_.Get())) {
      const DWORD error = GetLastError();
      Keep();
      throw ESaveCopyLeft(static_cast<std::int32_t>(error), UserPath(path_));
    }
    file_.Close();
  }

  // Leaves the copy where it is for the user, no longer hidden.
  void Keep() {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(file_.Get(), FileBasicInfo, &basic, sizeof basic);
    file_ = THandle();
  }

 private:
  std::wstring path_;
  THandle file_;
};

// Locks the whole of the open file against other programs; false where another program holds a
// lock on a part of it. A file system without locks leaves it unlocked.
bool LockWhole(HANDLE file) {
  OVERLAPPED from{};
  if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                 &from)) {
    return true;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION) {
    return false;
  }
  if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
    return true;
  }
  RaiseLastError();
}

void UnlockWhole(HANDLE file) {
  OVERLAPPED from{};
  UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &from);
}

}  // namespace

void CheckWriteInPlace(const TSaveTarget::TImpl& target) {
  // The trial copy, made and deleted where its folder is there, finds out what a list cannot
  // tell (a folder that refuses it all the same, or that is no folder).
  const TSafetyCopy trial(target.copyFolders, target.path, false);
  if (target.file.Valid()) {
    if (!LockWhole(target.file.Get())) {
      throw EInOutError(ERROR_LOCK_VIOLATION);
    }
    UnlockWhole(target.file.Get());
  }
}

void TSaveTarget::WriteInPlace(std::span<const std::uint8_t> bytes) {
  TImpl& target = *impl_;
  // The very file that was looked at, as it was: a replace that gave way let the handle go, so
  // the file is opened once more.
  if (!target.file.Valid()) {
    BY_HANDLE_FILE_INFORMATION info{};
    try {
      target.file =
          THandle(OpenRegularFile(target.path, GENERIC_READ | GENERIC_WRITE, shareAll, info));
    } catch (const EInOutError& error) {
      if (error.ErrorCode == ERROR_FILE_NOT_FOUND) {
        throw ESaveTargetChanged();
      }
      throw;
    }
    if (IdentityOf(target.file.Get(), info) != target.loadIdentity) {
      throw ESaveTargetChanged();
    }
  }
  const HANDLE file = target.file.Get();
  // Another program's lock on a part of the file would stop the write after its first part.
  if (!LockWhole(file)) {
    throw EInOutError(ERROR_LOCK_VIOLATION);
  }
  TSafetyCopy copy(target.copyFolders, target.path, true);
  copy.Write(bytes);
  // Another program may have put another file at the name meanwhile.
  if (IdentityAt(target.path) != target.loadIdentity) {
    throw ESaveTargetChanged();
  }
  std::size_t written = 0;
  bool cut = false;
  try {
    if (!SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN)) {
      RaiseLastError();
    }
    WriteAll(file, bytes.data(), bytes.size(), &written);
    // The file keeps its length; it is cut only where it grew since it was loaded.
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
      RaiseLastError();
    }
    if (size.QuadPart > static_cast<LONGLONG>(bytes.size())) {
      if (!SetEndOfFile(file)) {
        RaiseLastError();
      }
      cut = true;
    }
  } catch (const EInOutError& error) {
    // A file of which not a byte was written is as it was, and its copy is not needed.
    if (written == 0 && !cut) {
      throw;
    }
    copy.Keep();
    throw ESaveIncomplete::WrittenInPart(error.ErrorCode, UserPath(copy.Path()));
  }
  // Every byte is written: a flush that fails leaves the copy, whole, for the file's new content
  // may not last.
  if (!FlushFileBuffers(file)) {
    const DWORD error = GetLastError();
    copy.Keep();
    throw ESaveIncomplete::WrittenNotFlushed(static_cast<std::int32_t>(error),
                                             UserPath(copy.Path()));
  }
  UnlockWhole(file);
  target.file.Close();
  copy.Remove();
}
