#include <optional>

#include "FileSecurity_win32.h"
#include "InOutError.h"
#include "SaveCalls_win32.h"
#include "SaveErrors.h"
#include "WideText.h"

namespace {

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Whether path names a stream of a file ("t.cat:s"): a colon after its drive.
bool NamesStream(const std::wstring& path) {
  std::size_t start = StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\\\.\\") ? 4 : 0;
  if (path.size() >= start + 2 && path[start + 1] == L':') {
    start += 2;
  }
  return path.find(L':', start) != std::wstring::npos;
}

std::wstring FinalPath(HANDLE file, DWORD volume) {
  std::wstring name(32768, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()),
                                                 FILE_NAME_NORMALIZED | volume);
  if (length == 0 || length >= name.size()) {
    return L"";
  }
  name.resize(length);
  return name;
}

// The file's own name, from the handle that holds it, where that name leads back to the same
// file as far as its identity tells; a drive letter where the volume has one, else the volume's
// name. A name that cannot be had so, or that leads elsewhere (wine drops a trailing dot that a
// \\?\ name keeps), gives way to the path as given, which names the file too, but for a link, which
// is refused rather than replaced by a file.
std::wstring OwnName(HANDLE file, const std::wstring& given,
                     const std::optional<TFileId>& identity) {
  for (const DWORD volume : {DWORD{VOLUME_NAME_DOS}, DWORD{VOLUME_NAME_GUID}}) {
    const std::wstring name = identity ? FinalPath(file, volume) : L"";
    if (name.empty()) {
      continue;
    }
    if (const std::optional<TFileId> found = FileIdAt(name); found && *found == *identity) {
      return name;
    }
  }
  const DWORD attributes = GetFileAttributesW(given.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return given;
  }
  throw EInOutError(ERROR_CANT_RESOLVE_FILENAME);
}

// The name: opened as a load opens it, with every sharing another program may need, and kept (a
// write in place goes through this very handle); then its own name.
void LookAtName(TSystemTargetFile& target, const std::wstring& given) {
  target.path = given;
  try {
    target.file =
        THandle(OpenRegularFile(given, GENERIC_READ | GENERIC_WRITE, shareAll, target.original));
  } catch (const EInOutError& error) {
    if (error.ErrorCode != ERROR_FILE_NOT_FOUND) {
      throw;
    }
    return;
  }
  // A replace would go ahead over a read-only file, which is not ours to write.
  if ((target.original.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    throw EInOutError(ERROR_ACCESS_DENIED);
  }
  target.look.Identity = IdentityOf(target.file.Get(), target.original);
  target.path = OwnName(target.file.Get(), given, FileIdOf(target.file.Get()));
  target.look.Named = true;
}

// The facts of the file itself. Whether a new file takes the owner, the access list, the
// attributes and the streams is found out by giving them to it; an encrypted file, one that is a
// reparse point of its own (a placeholder of a cloud folder) or one with extended attributes
// cannot be made anew so. A replace takes the file out of its place, which needs the right to
// delete it, and which a program that holds it open without sharing its deletion (the game may)
// prevents.
void LookAtFile(TSystemTargetFile& target) {
  TSaveTargetFacts& facts = target.look.Facts;
  facts.Exists = target.file.Valid();
  facts.FolderLetsItBeReplaced = true;
  if (!facts.Exists) {
    return;
  }
  constexpr DWORD notMadeAnew = FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_REPARSE_POINT;
  facts.NewFileCannotBeIt = (target.original.dwFileAttributes & notMadeAnew) != 0 ||
                            HasExtendedAttributes(target.file.Get());
  facts.OtherLinks = target.original.nNumberOfLinks > 1;
  const THandle deletable(
      CreateFileW(target.path.c_str(), DELETE, shareAll, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!deletable.Valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) {
      facts.HeldOpen = true;
    } else if (error == ERROR_ACCESS_DENIED) {
      facts.FolderLetsItBeReplaced = false;
      target.look.FolderRefusal = ERROR_ACCESS_DENIED;
    } else {
      throw EInOutError(static_cast<std::int32_t>(error));
    }
  }
}

// The folder, and whether it takes a new file as its access list says.
void LookAtFolder(TSystemTargetFile& target) {
  const std::wstring folder = ParentFolder(target.path);
  target.look.Folder = FolderName(folder);
  target.look.Facts.FolderTakesNewFile = FolderTakesNewFile(folder);
  if (!target.look.Facts.FolderTakesNewFile) {
    target.look.FolderRefusal = ERROR_ACCESS_DENIED;
  }
}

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

void MoveTo(HANDLE file, std::uint64_t offset) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) {
    RaiseLastError();
  }
}

}  // namespace

std::unique_ptr<TTargetFile> LookAt(const std::string& path) {
  const std::wstring given = SystemPath(path);
  // A stream's name would make the new content a stream of another file beside the target.
  if (NamesStream(given)) {
    throw EInOutError(ERROR_INVALID_NAME);
  }
  auto target = std::make_unique<TSystemTargetFile>();
  LookAtName(*target, given);
  LookAtFile(*target);
  LookAtFolder(*target);
  target->look.Path = Utf8FromWide(target->path);
  target->look.AtPath = target->look.Identity;
  return target;
}

// The very file that was looked at, as it was: a replace that gave way let the handle go, so the
// file is opened once more.
void TSystemTargetFile::OpenForWriting() {
  opened = true;
  if (file.Valid()) {
    return;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  try {
    file = THandle(OpenRegularFile(path, GENERIC_READ | GENERIC_WRITE, shareAll, info));
  } catch (const EInOutError& error) {
    if (error.ErrorCode == ERROR_FILE_NOT_FOUND) {
      throw ESaveTargetChanged();
    }
    throw;
  }
  if (IdentityOf(file.Get(), info) != look.Identity) {
    throw ESaveTargetChanged();
  }
}

bool TSystemTargetFile::Lock() {
  if (!LockWhole(file.Get())) {
    return false;
  }
  locked = opened;
  if (!opened) {
    UnlockWhole(file.Get());
  }
  return true;
}

std::size_t TSystemTargetFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) {
  MoveTo(file.Get(), offset);
  DWORD got = 0;
  if (!ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) {
    RaiseLastError();
  }
  return got;
}

void TSystemTargetFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes,
                                std::size_t& written) {
  MoveTo(file.Get(), offset);
  WriteAll(file.Get(), bytes.data(), bytes.size(), &written);
}

bool TSystemTargetFile::CutTo(std::uint64_t size) {
  LARGE_INTEGER now{};
  if (!GetFileSizeEx(file.Get(), &now)) {
    RaiseLastError();
  }
  if (static_cast<std::uint64_t>(now.QuadPart) <= size) {
    return false;
  }
  MoveTo(file.Get(), size);
  if (!SetEndOfFile(file.Get())) {
    RaiseLastError();
  }
  return true;
}

void TSystemTargetFile::Flush() {
  if (!FlushFileBuffers(file.Get())) {
    RaiseLastError();
  }
  if (locked) {
    UnlockWhole(file.Get());
    locked = false;
  }
}

void TSystemTargetFile::LetGo() {
  file = THandle();
}
