#include "FileSystem_win32.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "InOutError.h"
#include "WideText.h"

// Failures carry the system's own GetLastError code (2 file not found, 3 path not found, 5 access
// denied, 32 sharing violation, 112 disk full, ...), which is what a Windows user already knows.

void RaiseLastError() {
  const DWORD error = GetLastError();
  throw EInOutError(error == ERROR_SUCCESS ? 31 : static_cast<std::int32_t>(error));
}

std::wstring WidePath(const std::string& utf8) {
  std::optional<std::wstring> wide = WideFromUtf8(utf8);
  if (!wide) {
    throw EInOutError(ERROR_INVALID_NAME);
  }
  return std::move(*wide);
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.rfind(prefix, 0) == 0;
}

std::string UserPath(const std::wstring& path) {
  if (StartsWith(path, L"\\\\?\\UNC\\")) {
    return Utf8FromWide(L"\\\\" + path.substr(8));
  }
  // Only a drive's path reads as well without the prefix; a volume's name needs it.
  if (StartsWith(path, L"\\\\?\\") && path.size() >= 6 && path[5] == L':') {
    return Utf8FromWide(path.substr(4));
  }
  return Utf8FromWide(path);
}

std::wstring SystemPath(const std::string& utf8) {
  const std::wstring path = WidePath(utf8);
  if (path.empty()) {
    throw EInOutError(ERROR_PATH_NOT_FOUND);
  }
  // GetFullPathNameW would drop a trailing dot or space, which such a path keeps on purpose.
  if (StartsWith(path, L"\\\\?\\")) {
    return path;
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

std::wstring ParentFolder(const std::wstring& path) {
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

std::wstring NameOf(const std::wstring& path) {
  return path.substr(path.find_last_of(L'\\') + 1);
}

THandle::~THandle() {
  if (Valid()) {
    CloseHandle(handle_);
  }
}

THandle& THandle::operator=(THandle&& other) noexcept {
  if (this != &other) {
    if (Valid()) {
      CloseHandle(handle_);
    }
    handle_ = other.Release();
  }
  return *this;
}

HANDLE THandle::Release() {
  const HANDLE handle = handle_;
  handle_ = INVALID_HANDLE_VALUE;
  return handle;
}

void THandle::Close() {
  if (!CloseHandle(Release())) {
    RaiseLastError();
  }
}

HANDLE OpenRegularFile(const std::wstring& path, DWORD access, DWORD share,
                       BY_HANDLE_FILE_INFORMATION& info) {
  THandle file(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    RaiseLastError();
  }
  if (GetFileType(file.Get()) != FILE_TYPE_DISK) {
    throw EInOutError(ERROR_ACCESS_DENIED);
  }
  if (!GetFileInformationByHandle(file.Get(), &info)) {
    RaiseLastError();
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw EInOutError(ERROR_ACCESS_DENIED);
  }
  return file.Release();
}

void WriteAll(HANDLE handle, const std::uint8_t* data, std::size_t count, std::size_t* written) {
  constexpr std::size_t largestWrite = 1 << 20;
  while (count > 0) {
    const DWORD part = static_cast<DWORD>(std::min(count, largestWrite));
    DWORD got = 0;
    const BOOL wrote = WriteFile(handle, data, part, &got, nullptr);
    if (written != nullptr) {
      *written += got;
    }
    if (!wrote) {
      RaiseLastError();
    }
    if (got == 0) {
      throw EInOutError(ioErrorShortWrite);
    }
    data += got;
    count -= got;
  }
}

std::optional<TFileId> FileIdOf(HANDLE handle) {
  // Some network servers give every file the ID 0, which tells no file from another.
  const auto known = [](const TFileId& identity) -> std::optional<TFileId> {
    for (const std::uint8_t part : identity.id) {
      if (part != 0) {
        return identity;
      }
    }
    return std::nullopt;
  };
  TFileId identity;
  // The 128-bit ID of ReFS where the system has it (Windows 8 and later), else the 64-bit index.
  // Built for Windows 7, whose headers lack the class and its record: both are declared here as
  // the system defines them, and Windows 7 refuses the class, which leads to the index.
  struct {
    ULONGLONG VolumeSerialNumber;
    BYTE FileId[16];
  } wide{};
  constexpr auto fileIdInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);
  if (GetFileInformationByHandleEx(handle, fileIdInfo, &wide, sizeof wide)) {
    identity.volume = wide.VolumeSerialNumber;
    static_assert(sizeof wide.FileId == sizeof identity.id);
    std::memcpy(identity.id, &wide.FileId, sizeof identity.id);
    return known(identity);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) {
    return std::nullopt;
  }
  identity.volume = info.dwVolumeSerialNumber;
  const std::uint64_t index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  std::memcpy(identity.id, &index, sizeof index);
  return known(identity);
}

std::optional<TFileId> FileIdAt(const std::wstring& path) {
  const THandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
  if (!file.Valid()) {
    return std::nullopt;
  }
  return FileIdOf(file.Get());
}

TFileIdentity IdentityOf(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info) {
  TFileIdentity identity{};
  identity.Known = true;
  identity.Volume = info.dwVolumeSerialNumber;
  if (const std::optional<TFileId> id = FileIdOf(handle)) {
    identity.Volume = id->volume;
    static_assert(sizeof id->id == sizeof identity.Number);
    std::memcpy(identity.Number.data(), id->id, sizeof id->id);
  }
  identity.Size =
      static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  identity.ChangeTime =
      static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                info.ftLastWriteTime.dwLowDateTime);
  return identity;
}

TFileIdentity IdentityAt(const std::wstring& path) {
  const THandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file.Valid() || !GetFileInformationByHandle(file.Get(), &info)) {
    return TFileIdentity{};
  }
  return IdentityOf(file.Get(), info);
}

namespace {

// The first count UTF-16 units of name, one fewer where the cut would split a surrogate pair:
// a lone half is a different name, which some file systems refuse.
std::wstring Cut(const std::wstring& name, std::size_t count) {
  if (count < name.size() && count > 0 && IS_HIGH_SURROGATE(name[count - 1]) &&
      IS_LOW_SURROGATE(name[count])) {
    --count;
  }
  return name.substr(0, count);
}

}  // namespace

std::wstring CreateHiddenName(const std::wstring& folder, const std::wstring& fileName,
                              const wchar_t* extension,
                              const std::function<bool(const std::wstring&)>& place) {
  LARGE_INTEGER ticks{};
  QueryPerformanceCounter(&ticks);
  unsigned long long seed =
      static_cast<unsigned long long>(ticks.QuadPart) ^ (GetCurrentProcessId() * 0x9E3779B9ull);
  // Long names are cut so that the name fits a file system's 255; file systems with shorter
  // names (some servers) get shorter cuts.
  for (const std::size_t limit :
       {std::size_t{200}, std::size_t{100}, std::size_t{40}, std::size_t{0}}) {
    const std::wstring stem = folder + L"~" + Cut(fileName, limit) + L".quillbrand-";
    for (int attempt = 0;; ++attempt) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      wchar_t suffix[16];
      swprintf(suffix, 16, L"%08x", static_cast<unsigned>(seed >> 32));
      const std::wstring candidate = stem + suffix + extension;
      if (place(candidate)) {
        return candidate;
      }
      // Wine's drives keep their Linux folders' 255 bytes a name, and say "file not found" of a
      // longer one.
      const DWORD error = GetLastError();
      if ((error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_INVALID_NAME ||
           error == ERROR_FILE_NOT_FOUND) &&
          limit > 0) {
        break;
      }
      if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 100) {
        RaiseLastError();
      }
    }
  }
  RaiseLastError();
}

namespace {

// FILE_RENAME_INFO with the flags of its later form, which the headers of a build for Windows 7
// do not declare.
constexpr auto fileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD renameReplaceIfExists = 0x1;
constexpr DWORD renamePosixSemantics = 0x2;

bool Rename(HANDLE file, const std::wstring& to, FILE_INFO_BY_HANDLE_CLASS kind, DWORD flags) {
  const std::size_t nameBytes = to.size() * sizeof(wchar_t);
  std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  if (kind == fileRenameInfoEx) {
    std::memcpy(info, &flags, sizeof flags);
  } else {
    info->ReplaceIfExists = (flags & renameReplaceIfExists) != 0;
  }
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(info->FileName, to.c_str(), nameBytes + sizeof(wchar_t));
  return SetFileInformationByHandle(file, kind, info, static_cast<DWORD>(buffer.size())) != FALSE;
}

}  // namespace

bool RenameThrough(HANDLE file, const std::wstring& to, bool replace) {
  // The rename of Windows 10 and later takes the replaced file's name even where other programs
  // hold that file open (with delete sharing); older systems, FAT and some servers know only the
  // rename that such a program keeps from replacing.
  const DWORD flags = replace ? renameReplaceIfExists : 0;
  if (Rename(file, to, fileRenameInfoEx, flags | renamePosixSemantics)) {
    return true;
  }
  const DWORD error = GetLastError();
  if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED &&
      error != ERROR_INVALID_FUNCTION) {
    return false;
  }
  return Rename(file, to, FileRenameInfo, flags);
}

namespace {

bool MarkForDeletion(HANDLE file, bool deleted) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = deleted ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) !=
         FALSE;
}

}  // namespace

bool DeleteThrough(HANDLE file) {
  return MarkForDeletion(file, true);
}

bool KeepThrough(HANDLE file) {
  return MarkForDeletion(file, false);
}
