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

bool Exists(const std::wstring& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return true;
  }
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

std::wstring FolderOf(const std::wstring& path) {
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

std::wstring CreateBesideName(const std::wstring& folder, const std::wstring& fileName,
                              const wchar_t* extension,
                              const std::function<bool(const std::wstring&)>& place) {
  const std::wstring stem = folder + L"~" + Cut(fileName, 200) + L".quillbrand-";
  LARGE_INTEGER ticks{};
  QueryPerformanceCounter(&ticks);
  unsigned long long seed =
      static_cast<unsigned long long>(ticks.QuadPart) ^ (GetCurrentProcessId() * 0x9E3779B9ull);
  for (int attempt = 0; attempt < 100; ++attempt) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    wchar_t suffix[16];
    swprintf(suffix, 16, L"%08x", static_cast<unsigned>(seed >> 32));
    const std::wstring candidate = stem + suffix + extension;
    if (place(candidate)) {
      return candidate;
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
      RaiseLastError();
    }
  }
  RaiseLastError();
}

namespace {

// The security functions live in advapi32, which the converter does not import: it takes
// kernel32 and the C runtime alone. They are looked up once, when a folder is first checked.
struct TSecurityFunctions {
  decltype(&GetFileSecurityW) getFileSecurity = nullptr;
  decltype(&OpenProcessToken) openProcessToken = nullptr;
  decltype(&DuplicateToken) duplicateToken = nullptr;
  decltype(&AccessCheck) accessCheck = nullptr;
};

template <typename TFunction>
void Find(HMODULE module, const char* name, TFunction& function) {
  function = reinterpret_cast<TFunction>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const TSecurityFunctions& Security() {
  static const TSecurityFunctions functions = [] {
    TSecurityFunctions found;
    if (const HMODULE advapi = LoadLibraryW(L"advapi32.dll"); advapi != nullptr) {
      Find(advapi, "GetFileSecurityW", found.getFileSecurity);
      Find(advapi, "OpenProcessToken", found.openProcessToken);
      Find(advapi, "DuplicateToken", found.duplicateToken);
      Find(advapi, "AccessCheck", found.accessCheck);
    }
    return found;
  }();
  return functions;
}

// What the folder's access control list grants this process of access; true where it cannot be
// read or checked.
bool AclGrants(const std::wstring& folder, DWORD access) {
  const TSecurityFunctions& security = Security();
  if (!security.getFileSecurity || !security.openProcessToken || !security.duplicateToken ||
      !security.accessCheck) {
    return true;
  }
  constexpr SECURITY_INFORMATION parts =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD needed = 0;
  security.getFileSecurity(folder.c_str(), parts, nullptr, 0, &needed);
  if (needed == 0) {
    return true;
  }
  std::vector<std::uint8_t> descriptor(needed);
  if (!security.getFileSecurity(folder.c_str(), parts, descriptor.data(), needed, &needed)) {
    return true;
  }
  HANDLE process = nullptr;
  if (!security.openProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &process)) {
    return true;
  }
  const THandle processToken(process);
  HANDLE identity = nullptr;
  if (!security.duplicateToken(process, SecurityIdentification, &identity)) {
    return true;
  }
  const THandle identityToken(identity);
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                          FILE_ALL_ACCESS};
  PRIVILEGE_SET privileges{};
  DWORD privilegesSize = sizeof privileges;
  DWORD granted = 0;
  BOOL allowed = FALSE;
  if (!security.accessCheck(descriptor.data(), identity, access, &mapping, &privileges,
                            &privilegesSize, &granted, &allowed)) {
    return true;
  }
  return allowed != FALSE;
}

}  // namespace

bool FolderGrants(const std::wstring& folder, DWORD access) {
  // The system's own answer, from the folder's server too; and the list itself, which some
  // systems (wine) do not apply to an open of a folder.
  const THandle opened(CreateFileW(folder.c_str(), access,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!opened.Valid() && GetLastError() == ERROR_ACCESS_DENIED) {
    return false;
  }
  return AclGrants(folder, access);
}

bool FolderTakesNewFile(const std::wstring& folder) {
  return FolderGrants(folder, FILE_ADD_FILE);
}

std::wstring StateFolder() {
  std::wstring local(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetEnvironmentVariableW(L"LOCALAPPDATA", local.data(), static_cast<DWORD>(local.size()));
    if (length == 0) {
      return L"";
    }
    if (length < local.size()) {
      local.resize(length);
      break;
    }
    local.resize(length);
  }
  // Only an absolute path is the user's folder; a relative one would be the current folder's.
  const bool drive = local.size() >= 3 && local[1] == L':' && local[2] == L'\\';
  if (!drive && !StartsWith(local, L"\\\\")) {
    return L"";
  }
  while (!local.empty() && local.back() == L'\\') {
    local.pop_back();
  }
  return SystemPath(Utf8FromWide(local + L"\\Quillbrand")) + L"\\";
}
