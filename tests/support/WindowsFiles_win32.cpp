#include "WindowsFiles_win32.h"

#include <windows.h>

#include <sddl.h>

#include <functional>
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

// Runs a Unix program under wine (its first argument the program's path) and waits until done()
// holds, as wine gives no handle that tells when a Unix program ends.
void RunUnixProgram(const std::wstring& program, const std::vector<std::wstring>& arguments,
                    const std::function<bool()>& done) {
  std::wstring command = program;
  for (const std::wstring& argument : arguments) {
    command += L" \"" + argument + L"\"";
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW((L"Z:" + program).c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &startup, &process)) {
    throw std::runtime_error("a Unix program does not start");
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (int wait = 0; !done(); ++wait) {
    if (wait == 1000) {
      throw std::runtime_error("a Unix program did not do its work");
    }
    Sleep(10);
  }
}

std::wstring Wide(const std::string& unixName) {
  return fs::path(std::u8string(unixName.begin(), unixName.end())).wstring();
}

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
  RunUnixProgram(L"/bin/ln", {L"-s", target.wstring(), Wide(unixLink)},
                 [&] { return GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES; });
}

void WriteCaseTwin(const fs::path& path, const std::string& text) {
  const fs::path made = path.parent_path() / L"twin.quillbrand-test";
  const std::string unixMade = UnixName(made);
  if (unixMade.empty()) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_FLAG_POSIX_SEMANTICS, nullptr);
    DWORD written = 0;
    if (file == INVALID_HANDLE_VALUE ||
        !WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
      throw std::runtime_error("no twin");
    }
    CloseHandle(file);
    return;
  }
  // Wine finds a name whatever its case, and would open the twin: the file is made under another
  // name and moved to its own by a Unix program.
  WriteExactly(L"\\\\?\\" + made.wstring(), text);
  const std::string unixFolder = unixMade.substr(0, unixMade.find_last_of('/') + 1);
  RunUnixProgram(L"/bin/mv", {Wide(unixMade), Wide(unixFolder) + path.filename().wstring()},
                 [&] { return GetFileAttributesW(made.c_str()) == INVALID_FILE_ATTRIBUTES; });
}

std::optional<TBytes> SeenAt(const fs::path& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return TBytes{};
  }
  TBytes bytes;
  for (;;) {
    std::uint8_t chunk[4096];
    DWORD got = 0;
    if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
      const DWORD error = GetLastError();
      CloseHandle(file);
      if (error == ERROR_LOCK_VIOLATION) {
        return std::nullopt;
      }
      throw std::runtime_error("the file cannot be read: error " + std::to_string(error));
    }
    if (got == 0) {
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  CloseHandle(file);
  return bytes;
}

std::wstring AccessListOf(const fs::path& path) {
  DWORD needed = 0;
  GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  std::vector<std::uint8_t> descriptor(needed);
  LPWSTR text = nullptr;
  if (!GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), needed,
                        &needed) ||
      !ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    throw std::runtime_error("the access list cannot be read");
  }
  const std::wstring list = text;
  LocalFree(text);
  return list;
}

void SetAccessListOf(const fs::path& path, const std::wstring& list) {
  SetAccessList(path, list.c_str());
}

std::wstring OwnerOf(const fs::path& path) {
  DWORD needed = 0;
  GetFileSecurityW(path.c_str(), OWNER_SECURITY_INFORMATION, nullptr, 0, &needed);
  std::vector<std::uint8_t> descriptor(needed);
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  LPWSTR text = nullptr;
  if (!GetFileSecurityW(path.c_str(), OWNER_SECURITY_INFORMATION, descriptor.data(), needed,
                        &needed) ||
      !GetSecurityDescriptorOwner(descriptor.data(), &owner, &defaulted) ||
      !ConvertSidToStringSidW(owner, &text)) {
    throw std::runtime_error("the owner cannot be read");
  }
  const std::wstring sid = text;
  LocalFree(text);
  return sid;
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
