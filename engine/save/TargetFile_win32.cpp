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

// Whether the open file carries extended attributes of NTFS's own (as WSL keeps the owner and mode
// of a Linux file in), which no other file is given but by a call of its own; false where that
// cannot be told.
bool HasExtendedAttributes(HANDLE file) {
  // The count is had from ntdll alone, which every process has loaded; a program that links to it
  // would import more than kernel32.
  struct TStatusBlock {
    LONG_PTR status;
    ULONG_PTR information;
  };
  using TQueryInformationFile = LONG(WINAPI*)(HANDLE, TStatusBlock*, void*, ULONG, int);
  static const auto query = reinterpret_cast<TQueryInformationFile>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
  constexpr int fileEaInformation = 7;
  ULONG size = 0;
  TStatusBlock status{};
  return query != nullptr && query(file, &status, &size, sizeof size, fileEaInformation) >= 0 &&
         size > 0;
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

// Opened as a load opens it, with every sharing another program may need, and kept (a write in
// place goes through this very handle); then its own name. A stream's name would make the new
// content a stream of another file beside the target.
void TWin32Target::LookAtName(const std::wstring& given) {
  if (NamesStream(given)) {
    throw EInOutError(ERROR_INVALID_NAME);
  }
  path_ = given;
  try {
    file_ = THandle(OpenRegularFile(given, GENERIC_READ | GENERIC_WRITE, shareAll, original_));
  } catch (const EInOutError& error) {
    if (error.ErrorCode != ERROR_FILE_NOT_FOUND) {
      throw;
    }
  }
  look_.Facts.Exists = file_.Valid();
  if (look_.Facts.Exists) {
    // A replace would go ahead over a read-only file, which is not ours to write.
    if ((original_.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      throw EInOutError(ERROR_ACCESS_DENIED);
    }
    look_.Identity = IdentityOf(file_.Get(), original_);
    look_.AtPath = look_.Identity;
    path_ = OwnName(file_.Get(), given, FileIdOf(file_.Get()));
    look_.Named = true;
  }
  look_.Path = Utf8FromWide(path_);
}

// Whether the folder takes a new file, as its access list says.
void TWin32Target::LookAtFolder() {
  const std::wstring folder = ParentFolder(path_);
  look_.Folder = FolderName(folder);
  TSaveTargetFacts& facts = look_.Facts;
  facts.FolderTakesNewFile = FolderTakesNewFile(folder);
  facts.FolderLetsItBeReplaced = true;
  if (!facts.FolderTakesNewFile) {
    look_.FolderRefusal = ERROR_ACCESS_DENIED;
  }
}

// Whether a new file takes the owner, the access list, the attributes and the streams is found
// out by giving them to it; an encrypted file, one that is a reparse point of its own (a
// placeholder of a cloud folder) or one with extended attributes cannot be made anew so. A
// replace takes the file out of its place, which needs the right to delete it, and which a
// program that holds it open without sharing its deletion (the game may) prevents.
void TWin32Target::LookAtFile() {
  TSaveTargetFacts& facts = look_.Facts;
  constexpr DWORD notMadeAnew = FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_REPARSE_POINT;
  facts.NewFileCannotBeIt =
      (original_.dwFileAttributes & notMadeAnew) != 0 || HasExtendedAttributes(file_.Get());
  facts.OtherLinks = original_.nNumberOfLinks > 1;
  const THandle deletable(
      CreateFileW(path_.c_str(), DELETE, shareAll, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!deletable.Valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) {
      facts.HeldOpen = true;
    } else if (error == ERROR_ACCESS_DENIED) {
      facts.FolderLetsItBeReplaced = false;
      look_.FolderRefusal = ERROR_ACCESS_DENIED;
    } else {
      throw EInOutError(static_cast<std::int32_t>(error));
    }
  }
}

TWin32Target::TWin32Target(const std::string& path) {
  LookAtName(SystemPath(path));
  LookAtFolder();
  if (look_.Facts.Exists) {
    LookAtFile();
  }
}

// The very file that was looked at, as it was: a replace that gave way let the handle go, so the
// file is opened once more.
void TWin32Target::OpenForWriting() {
  opened_ = true;
  if (file_.Valid()) {
    return;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  try {
    file_ = THandle(OpenRegularFile(path_, GENERIC_READ | GENERIC_WRITE, shareAll, info));
  } catch (const EInOutError& error) {
    if (error.ErrorCode == ERROR_FILE_NOT_FOUND) {
      throw ESaveTargetChanged();
    }
    throw;
  }
  if (IdentityOf(file_.Get(), info) != look_.Identity) {
    throw ESaveTargetChanged();
  }
}

// Without OpenForWriting (the dry run's trial), the lock is taken back at once.
bool TWin32Target::Lock() {
  if (!LockWhole(file_.Get())) {
    return false;
  }
  locked_ = opened_;
  if (!opened_) {
    UnlockWhole(file_.Get());
  }
  return true;
}

std::size_t TWin32Target::ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) {
  MoveTo(file_.Get(), offset);
  DWORD got = 0;
  if (!ReadFile(file_.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) {
    RaiseLastError();
  }
  return got;
}

void TWin32Target::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes,
                           std::size_t& written) {
  MoveTo(file_.Get(), offset);
  WriteAll(file_.Get(), bytes.data(), bytes.size(), &written);
}

bool TWin32Target::CutTo(std::uint64_t size) {
  LARGE_INTEGER now{};
  if (!GetFileSizeEx(file_.Get(), &now)) {
    RaiseLastError();
  }
  if (static_cast<std::uint64_t>(now.QuadPart) <= size) {
    return false;
  }
  MoveTo(file_.Get(), size);
  if (!SetEndOfFile(file_.Get())) {
    RaiseLastError();
  }
  return true;
}

void TWin32Target::Flush() {
  if (!FlushFileBuffers(file_.Get())) {
    RaiseLastError();
  }
  if (locked_) {
    UnlockWhole(file_.Get());
    locked_ = false;
  }
}
