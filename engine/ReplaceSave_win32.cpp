#include <optional>

#include "InOutError.h"
#include "SaveErrors.h"
#include "SaveTarget_win32.h"

namespace {

// A new file beside the target, created exclusively, that deletes itself unless committed; and
// beside it a free name for the original while it is being replaced.
class TTemporaryFile {
 public:
  explicit TTemporaryFile(const std::wstring& target) {
    path_ = CreateBesideName(
        FolderOf(target), NameOf(target), L".tmp", [&](const std::wstring& candidate) {
          backupPath_ = candidate.substr(0, candidate.size() - 4) + L".bak";
          if (Exists(backupPath_)) {
            SetLastError(ERROR_FILE_EXISTS);
            return false;
          }
          file_ = THandle(CreateFileW(candidate.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
          return file_.Valid();
        });
  }
  ~TTemporaryFile() {
    file_ = THandle();
    if (!committed_) {
      DeleteFileW(path_.c_str());
    }
  }
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  HANDLE Handle() const { return file_.Get(); }
  const std::wstring& Path() const { return path_; }
  const std::wstring& BackupPath() const { return backupPath_; }
  // Takes the file's identity and closes it.
  void Close() {
    identity_ = FileIdOf(file_.Get());
    file_.Close();
  }
  // Whether the file at path is this one; false where the system gives no identity to tell.
  bool IsAt(const std::wstring& path) const {
    const std::optional<TFileId> found = FileIdAt(path);
    return found && identity_ && *found == *identity_;
  }
  void Commit() { committed_ = true; }

 private:
  THandle file_;
  std::wstring path_;
  std::wstring backupPath_;
  std::optional<TFileId> identity_;
  bool committed_ = false;
};

// Without MOVEFILE_REPLACE_EXISTING: whatever is in the target's place is never overwritten.
bool MoveInto(const std::wstring& from, const std::wstring& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != FALSE;
}

// ReplaceFileW can fail after the file has left its place: with 1176 the new content is still
// whole under the temporary name, with 1177 the old one under the backup name. One of them goes
// back into the file's place; neither is deleted while it is the last copy. Returns when the new
// content is in place after all.
void MendFailedReplace(DWORD error, const std::wstring& target, TTemporaryFile& temporary) {
  const std::wstring& backup = temporary.BackupPath();
  if (Exists(target)) {
    if (!Exists(temporary.Path())) {
      // The new file has left its name: the save is done only where it is the file in the
      // target's place, not where another program took it away.
      temporary.Commit();
      if (temporary.IsAt(target)) {
        DeleteFileW(backup.c_str());
        return;
      }
      throw EInOutError(static_cast<std::int32_t>(error));
    }
    // The file is as it was; a backup beside it is a copy of it.
    DeleteFileW(backup.c_str());
    throw EInOutError(static_cast<std::int32_t>(error));
  }
  const bool newContentFirst = error != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
  if (newContentFirst && MoveInto(temporary.Path(), target)) {
    temporary.Commit();
    DeleteFileW(backup.c_str());
    return;
  }
  if (MoveInto(backup, target)) {
    throw EInOutError(static_cast<std::int32_t>(error));
  }
  if (!newContentFirst && MoveInto(temporary.Path(), target)) {
    temporary.Commit();
    DeleteFileW(backup.c_str());
    return;
  }
  temporary.Commit();
  throw ESaveIncomplete::MissingFromPlace(static_cast<std::int32_t>(error),
                                          Exists(backup) ? UserPath(backup) : "",
                                          UserPath(temporary.Path()));
}

}  // namespace

// A folder that refuses the new file though its access list seemed to allow it, or a program
// that opened the file since it was looked at and keeps it in its place, leaves the file for the
// in-place way, untouched.
TReplaceOutcome TSaveTarget::Replace(std::span<const std::uint8_t> bytes) {
  TImpl& target = *impl_;

  std::optional<TTemporaryFile> temporary;
  try {
    temporary.emplace(target.path);
  } catch (const EInOutError& error) {
    if (target.exists && error.ErrorCode == ERROR_ACCESS_DENIED) {
      target.facts.FolderTakesNewFile = false;
      target.folderError = ERROR_ACCESS_DENIED;
      target.copyFolder = StateCopyFolder();
      return roRefused;
    }
    throw;
  }
  WriteAll(temporary->Handle(), bytes.data(), bytes.size());
  if (!FlushFileBuffers(temporary->Handle())) {
    RaiseLastError();
  }
  temporary->Close();

  if (!target.exists) {
    // Without MOVEFILE_REPLACE_EXISTING: a file that appeared meanwhile is not overwritten.
    if (!MoveFileExW(temporary->Path().c_str(), target.path.c_str(), MOVEFILE_WRITE_THROUGH)) {
      RaiseLastError();
    }
    temporary->Commit();
    return roReplaced;
  }

  // The attributes the user set (hidden, archive, ...) are carried over here.
  constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                         FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD attributes = target.original.dwFileAttributes & kept;
  if (!SetFileAttributesW(temporary->Path().c_str(),
                          attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes)) {
    RaiseLastError();
  }
  // The save's own handle of the target would stand in the replace's way.
  target.file = THandle();
  // Without ignoring them, merge and ACL errors refuse the replace on shares where the user may
  // write the file but not change its permissions.
  if (!ReplaceFileW(target.path.c_str(), temporary->Path().c_str(), temporary->BackupPath().c_str(),
                    REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                    nullptr)) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION && Exists(target.path) && Exists(temporary->Path()) &&
        !Exists(temporary->BackupPath())) {
      target.facts.HeldOpen = true;
      target.folderError = error;
      return roRefused;
    }
    MendFailedReplace(error, target.path, *temporary);
    return roReplaced;
  }
  DeleteFileW(temporary->BackupPath().c_str());
  temporary->Commit();
  return roReplaced;
}

// The facts gathered when the target was looked at already foresee what a new file can carry.
TSaveMethod TSaveTarget::TryReplace() const {
  return smReplace;
}
