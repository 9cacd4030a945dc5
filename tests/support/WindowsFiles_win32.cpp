#include "WindowsFiles_win32.h"

#include <windows.h>

#include <sddl.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The Unix name of a Windows path under wine; empty elsewhere.
std::string UnixName(const fs::path& path) {
  using TUnixName = char*(__cdecl*)(LPCWSTR);
  const auto unixName = reinterpret_cast<TUnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unixName == nullptr) {
    return "";
  }
  char* name = unixName(path.c_str());
  if (name == nullptr) {
    return "";
  }
  std::string result = name;
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

void SetAccessList(const fs::path& folder, const wchar_t* list) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(list, SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    throw std::runtime_error("no security descriptor");
  }
  const BOOL set = SetFileSecurityW(folder.c_str(), DACL_SECURITY_INFORMATION, descriptor);
  LocalFree(descriptor);
  if (!set) {
    throw std::runtime_error("the folder's access list cannot be set");
  }
}

}  // namespace

void MakeSymbolicLink(const fs::path& link, const fs::path& target) {
  const std::string unixLink = UnixName(link);
  if (unixLink.empty()) {
    if (!CreateSymbolicLinkW(link.c_str(), target.c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
      throw std::runtime_error("no symbolic link");
    }
    return;
  }
  // Wine's own CreateSymbolicLinkW does not return for a file; a Unix program runs as any other.
  std::wstring command = L"/bin/ln -s \"" + target.wstring() + L"\" \"" +
                         fs::path(std::u8string(unixLink.begin(), unixLink.end())).wstring() +
                         L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    throw std::runtime_error("ln does not start");
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Wine gives no handle that tells when a Unix program ends; the link shows when it is made.
  for (int wait = 0; GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; ++wait) {
    if (wait == 1000) {
      throw std::runtime_error("no symbolic link");
    }
    Sleep(10);
  }
}

fs::path ShortPathOf(const fs::path& path) {
  std::vector<wchar_t> name(32768);
  const DWORD length =
      GetShortPathNameW(path.c_str(), name.data(), static_cast<DWORD>(name.size()));
  if (length == 0 || length >= name.size()) {
    throw std::runtime_error("no short name: error " + std::to_string(GetLastError()));
  }
  return fs::path(std::wstring(name.data(), length));
}

void WriteExactly(const std::wstring& path, const std::string& text) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("the file cannot be made");
  }
  DWORD written = 0;
  const BOOL wrote =
      WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  if (!wrote || written != text.size()) {
    throw std::runtime_error("the file cannot be written");
  }
}

// The owner and everybody else may read, list and enter; nobody may add a file.
TFolderClosedToNewFiles::TFolderClosedToNewFiles(const fs::path& folder) : folder_(folder) {
  SetAccessList(folder_, L"D:P(A;;FRFX;;;OW)(A;;FRFX;;;WD)");
}

TFolderClosedToNewFiles::~TFolderClosedToNewFiles() {
  try {
    SetAccessList(folder_, L"D:P(A;;FA;;;OW)(A;;FRFX;;;WD)");
  } catch (const std::exception&) {
  }
}

TLocalAppData::TLocalAppData(const fs::path& folder) {
  std::vector<wchar_t> value(32768);
  const DWORD length =
      GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(), static_cast<DWORD>(value.size()));
  wasSet_ = length > 0 && length < value.size();
  saved_.assign(value.data(), wasSet_ ? length : 0);
  SetEnvironmentVariableW(L"LOCALAPPDATA", folder.empty() ? nullptr : folder.c_str());
}

TLocalAppData::~TLocalAppData() {
  SetEnvironmentVariableW(L"LOCALAPPDATA", wasSet_ ? saved_.c_str() : nullptr);
}
