#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>

#include "FileServices.h"
#include "InOutError.h"
#include "SaveTarget.h"
#include "WideText.h"

// Failures carry the system's own GetLastError code (2 file not found, 3 path not found, 5 access
// denied, 32 sharing violation, 112 disk full, ...), which is what a Windows user already knows.
namespace {

[[noreturn]] void RaiseLastError() {
  const DWORD error = GetLastError();
  throw EInOutError(error == ERROR_SUCCESS ? 31 : static_cast<std::int32_t>(error));
}

HANDLE Handle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

std::wstring Utf16(const std::string& utf8) {
  std::optional<std::wstring> wide = WideFromUtf8(utf8);
  if (!wide) {
    throw EInOutError(ERROR_INVALID_NAME);
  }
  return std::move(*wide);
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// A path as the user knows it, without the \\?\ prefix.
std::string UserPath(const std::wstring& path) {
  if (StartsWith(path, L"\\\\?\\UNC\\")) {
    return Utf8FromWide(L"\\\\" + path.substr(8));
  }
  if (StartsWith(path, L"\\\\?\\")) {
    return Utf8FromWide(path.substr(4));
  }
  return Utf8FromWide(path);
}

// Whether something is at path: a file that cannot be looked at for another reason counts as there.
bool Exists(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return true;
  }
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// The absolute form of a path, in the \\?\ form where it names a drive or a share, so that the
// temporary name beside a file whose path is near MAX_PATH long still fits. Device names
// (\\.\NUL) and paths already in that form are left as they are.
std::wstring SystemPath(const std::string& utf8) {
  const std::wstring path = Utf16(utf8);
  if (path.empty()) {
    throw EInOutError(ERROR_PATH_NOT_FOUND);
  }
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) {
    RaiseLastError();
  }
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) {
    RaiseLastError();
  }
  full.resize(length);
  if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) {
    return full;
  }
  if (StartsWith(full, L"\\\\")) {
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return L"\\\\?\\" + full;
}

// A file handle that closes itself.
class THandle {
 public:
  explicit THandle(HANDLE handle) : handle_(handle) {}
  ~THandle() {
    if (Valid()) {
      CloseHandle(handle_);
    }
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;

  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle_; }
  HANDLE Release() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  void Close() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(handle)) {
      RaiseLastError();
    }
  }

 private:
  HANDLE handle_;
};

// Opens an existing file with access, as a load or a save needs it; anything that is not a file
// on a disk (a folder, a device, a pipe) is refused with access denied.
HANDLE OpenRegularFile(const std::wstring& path, DWORD access, DWORD share,
                       BY_HANDLE_FILE_INFORMATION& info) {
  const HANDLE handle = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    RaiseLastError();
  }
  THandle file(handle);
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    throw EInOutError(ERROR_ACCESS_DENIED);
  }
  if (!GetFileInformationByHandle(handle, &info)) {
    RaiseLastError();
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw EInOutError(ERROR_ACCESS_DENIED);
  }
  return file.Release();
}

void WriteAll(HANDLE handle, const std::uint8_t* data, std::size_t count) {
  constexpr std::size_t largestWrite = 1 << 20;
  while (count > 0) {
    const DWORD part = static_cast<DWORD>(std::min(count, largestWrite));
    DWORD written = 0;
    if (!WriteFile(handle, data, part, &written, nullptr)) {
      RaiseLastError();
    }
    if (written == 0) {
      throw EInOutError(ioErrorShortWrite);
    }
    data += written;
    count -= written;
  }
}

std::wstring FolderOf(const std::wstring& path) {
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

std::wstring NameOf(const std::wstring& path) {
  return path.substr(path.find_last_of(L'\\') + 1);
}

// The first count UTF-16 units of name, one fewer where the cut would split a surrogate pair:
// a lone half is a different name, which some file systems refuse.
std::wstring Cut(const std::wstring& name, std::size_t count) {
  if (count < name.size() && count > 0 && IS_HIGH_SURROGATE(name[count - 1]) &&
      IS_LOW_SURROGATE(name[count])) {
    --count;
  }
  return name.substr(0, count);
}

// A new file beside the target, created exclusively, that deletes itself unless committed; and
// beside it a free name for the original while it is being replaced.
class TTemporaryFile {
 public:
  explicit TTemporaryFile(const std::wstring& target) {
    // The name is cut so that the temporary one stays within a file system's 255 characters.
    const std::wstring stem = FolderOf(target) + L"~" + Cut(NameOf(target), 200) + L".quillbrand-";
    LARGE_INTEGER ticks{};
    QueryPerformanceCounter(&ticks);
    unsigned long long seed =
        static_cast<unsigned long long>(ticks.QuadPart) ^ (GetCurrentProcessId() * 0x9E3779B9ull);
    for (int attempt = 0; attempt < 100; ++attempt) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      wchar_t suffix[16];
      swprintf(suffix, 16, L"%08x", static_cast<unsigned>(seed >> 32));
      const std::wstring candidate = stem + suffix + L".tmp";
      const std::wstring backup = stem + suffix + L".bak";
      if (Exists(backup)) {
        continue;
      }
      const HANDLE handle = CreateFileW(candidate.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        handle_ = handle;
        path_ = candidate;
        backupPath_ = backup;
        return;
      }
      if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
        RaiseLastError();
      }
    }
    RaiseLastError();
  }
  ~TTemporaryFile() {
    if (handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
    }
    if (!committed_ && !path_.empty()) {
      DeleteFileW(path_.c_str());
    }
  }
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  HANDLE Handle() const { return handle_; }
  const std::wstring& Path() const { return path_; }
  const std::wstring& BackupPath() const { return backupPath_; }
  void Close() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(handle)) {
      RaiseLastError();
    }
  }
  void Commit() { committed_ = true; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::wstring path_;
  std::wstring backupPath_;
  bool committed_ = false;
};

// What the save needs to know of the target: the file that really holds its content (a symbolic
// link is followed), whether it exists, and its attributes.
struct TTarget {
  std::wstring path;
  bool exists;
  DWORD attributes;
};

TTarget InspectTarget(const std::wstring& path) {
  // Opened with the access that replacing it takes: a program that holds the file without
  // sharing its deletion would make the replace fail only after the new content is written.
  BY_HANDLE_FILE_INFORMATION info{};
  HANDLE handle = INVALID_HANDLE_VALUE;
  try {
    handle = OpenRegularFile(path, GENERIC_READ | GENERIC_WRITE | DELETE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, info);
  } catch (const EInOutError& error) {
    if (error.ErrorCode == ERROR_FILE_NOT_FOUND) {
      return {path, false, 0};
    }
    throw;
  }
  const THandle file(handle);
  // A replace would go ahead over a read-only file, which is not ours to write.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    throw EInOutError(ERROR_ACCESS_DENIED);
  }
  if ((GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return {path, true, info.dwFileAttributes};
  }
  std::wstring real(32768, L'\0');
  const DWORD length =
      GetFinalPathNameByHandleW(file.Get(), real.data(), static_cast<DWORD>(real.size()), 0);
  if (length == 0 || length >= real.size()) {
    RaiseLastError();
  }
  real.resize(length);
  return {real, true, info.dwFileAttributes};
}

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
      temporary.Commit();
      DeleteFileW(backup.c_str());
      return;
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
    return;
  }
  temporary.Commit();
  throw ESaveIncomplete(static_cast<std::int32_t>(error), Exists(backup) ? UserPath(backup) : "",
                        UserPath(temporary.Path()));
}

}  // namespace

TBreedFile::TBreedFile(const std::string& path) : handle_(-1), open_(false) {
  BY_HANDLE_FILE_INFORMATION info{};
  handle_ = reinterpret_cast<std::intptr_t>(OpenRegularFile(
      SystemPath(path), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, info));
  open_ = true;
}

TBreedFile::~TBreedFile() {
  if (open_) {
    CloseHandle(Handle(handle_));
  }
}

std::int64_t TBreedFile::Size() {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(Handle(handle_), &size)) {
    RaiseLastError();
  }
  return size.QuadPart;
}

std::size_t TBreedFile::ReadFromSystem(std::uint8_t* buffer, std::size_t count) {
  DWORD got = 0;
  if (!ReadFile(Handle(handle_), buffer, static_cast<DWORD>(count), &got, nullptr)) {
    RaiseLastError();
  }
  return got;
}

std::int64_t TBreedFile::Position() {
  LARGE_INTEGER position{};
  if (!SetFilePointerEx(Handle(handle_), LARGE_INTEGER{}, &position, FILE_CURRENT)) {
    RaiseLastError();
  }
  return position.QuadPart;
}

void TBreedFile::Close() {
  open_ = false;
  if (!CloseHandle(Handle(handle_))) {
    RaiseLastError();
  }
}

struct TSaveTarget::TImpl {
  TTarget target;
  TSaveTargetFacts facts;
};

// ReplaceFileW keeps the original's identity, security and creation time, so every target is
// replaced; whether the folder lets the new content be made cannot be told without making a
// file, which a check must not do.
TSaveTarget::TSaveTarget(const std::string& path)
    : impl_(std::make_unique<TImpl>(TImpl{InspectTarget(SystemPath(path)), {}})) {
  TSaveTargetFacts& facts = impl_->facts;
  facts.Exists = impl_->target.exists;
  facts.FolderTakesNewFile = true;
  facts.FolderLetsItBeReplaced = true;
  facts.NewFileKeepsOwnership = true;
  facts.NewFileKeepsAttributes = true;
}

TSaveTarget::~TSaveTarget() = default;

const TSaveTargetFacts& TSaveTarget::Facts() const {
  return impl_->facts;
}

void TSaveTarget::Check(TSaveMethod) const {}

// No target's facts choose the in-place way here.
void TSaveTarget::WriteInPlace(std::span<const std::uint8_t>) {
  throw EInOutError(ERROR_NOT_SUPPORTED);
}

bool TSaveTarget::Replace(std::span<const std::uint8_t> bytes) {
  const TTarget& target = impl_->target;

  TTemporaryFile temporary(target.path);
  WriteAll(temporary.Handle(), bytes.data(), bytes.size());
  if (!FlushFileBuffers(temporary.Handle())) {
    RaiseLastError();
  }
  temporary.Close();

  if (target.exists) {
    // The attributes the user set (hidden, archive, ...) are carried over here.
    constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                           FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD attributes = target.attributes & kept;
    if (!SetFileAttributesW(temporary.Path().c_str(),
                            attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes)) {
      RaiseLastError();
    }
    // Without ignoring them, merge and ACL errors refuse the replace on shares where the user
    // may write the file but not change its permissions.
    if (!ReplaceFileW(target.path.c_str(), temporary.Path().c_str(), temporary.BackupPath().c_str(),
                      REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                      nullptr)) {
      MendFailedReplace(GetLastError(), target.path, temporary);
      return true;
    }
    DeleteFileW(temporary.BackupPath().c_str());
  } else if (!MoveFileExW(temporary.Path().c_str(), target.path.c_str(), MOVEFILE_WRITE_THROUGH)) {
    // Without MOVEFILE_REPLACE_EXISTING: a file that appeared meanwhile is not overwritten.
    RaiseLastError();
  }
  temporary.Commit();
  return true;
}
