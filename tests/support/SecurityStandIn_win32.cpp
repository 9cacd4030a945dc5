#include "SecurityStandIn_win32.h"

#include <windows.h>

#include <sddl.h>

#include <cstring>
#include <string>
#include <vector>

#include "ImportHook_win32.h"
#include "SaveSteps_win32.h"

namespace {

using TGetKernelObjectSecurity = decltype(&GetKernelObjectSecurity);

std::wstring ownedFolder;
TGetKernelObjectSecurity realGetSecurity = nullptr;
FARPROC(WINAPI* realGetProcAddress)(HMODULE, LPCSTR) = nullptr;

// Gives an empty path when the call fails (it returns 0) or the buffer is too short (it returns
// the size it needs), so the folder derived from the path is empty too.
std::wstring PathOf(HANDLE file) {
  std::wstring name(32768, L'\0');
  const DWORD length =
      GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()), 0);
  name.resize(length < name.size() ? length : 0);
  return name;
}

BOOL WINAPI GetSecurityStandIn(HANDLE file, SECURITY_INFORMATION parts,
                               PSECURITY_DESCRIPTOR descriptor, DWORD size, LPDWORD needed) {
  const std::wstring path = PathOf(file);
  const std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
  if (ownedFolder.empty() || (parts & OWNER_SECURITY_INFORMATION) == 0 ||
      !SamePath(folder, ownedFolder) || path.find(L".quillbrand-") != std::wstring::npos) {
    return realGetSecurity(file, parts, descriptor, size, needed);
  }
  // The first call only reports the size and the second fills the buffer; a failure of the second
  // is passed on as the real call's own.
  DWORD realSize = 0;
  realGetSecurity(file, parts, nullptr, 0, &realSize);
  std::vector<std::uint8_t> real(realSize);
  if (!realGetSecurity(file, parts, real.data(), realSize, &realSize)) {
    return FALSE;
  }
  // The same descriptor with another owner, in the absolute form that can be changed.
  DWORD absoluteSize = 0, daclSize = 0, saclSize = 0, ownerSize = 0, groupSize = 0;
  MakeAbsoluteSD(real.data(), nullptr, &absoluteSize, nullptr, &daclSize, nullptr, &saclSize,
                 nullptr, &ownerSize, nullptr, &groupSize);
  // The extra byte keeps each buffer non-empty, so its data() is a real pointer even for a part
  // the descriptor lacks.
  std::vector<std::uint8_t> absolute(absoluteSize), dacl(daclSize + 1), sacl(saclSize + 1),
      owner(ownerSize + 1), group(groupSize + 1);
  if (!MakeAbsoluteSD(real.data(), absolute.data(), &absoluteSize,
                      reinterpret_cast<PACL>(dacl.data()), &daclSize,
                      reinterpret_cast<PACL>(sacl.data()), &saclSize, owner.data(), &ownerSize,
                      group.data(), &groupSize)) {
    return FALSE;
  }
  PSID administrators = nullptr;
  ConvertStringSidToSidW(L"S-1-5-32-544", &administrators);
  SetSecurityDescriptorOwner(absolute.data(), administrators, FALSE);
  DWORD relativeSize = 0;
  // *needed is set even when the caller's buffer is too short, so a caller that first asks with
  // size 0 learns the size to retry with, as it would from the real call.
  MakeSelfRelativeSD(absolute.data(), nullptr, &relativeSize);
  *needed = relativeSize;
  if (size < relativeSize) {
    LocalFree(administrators);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  const BOOL made = MakeSelfRelativeSD(absolute.data(), descriptor, &relativeSize);
  LocalFree(administrators);
  return made;
}

// The program looks up the security functions when it first needs them: the stand-in for that
// lookup is in place before main, and hands out the stand-in for the reading.
FARPROC WINAPI GetProcAddressStandIn(HMODULE module, LPCSTR name) {
  const FARPROC found = realGetProcAddress(module, name);
  // Values up to 0xFFFF are ordinals packed into the pointer rather than strings, so only real
  // names reach strcmp.
  if (found != nullptr && reinterpret_cast<ULONG_PTR>(name) > 0xFFFF &&
      std::strcmp(name, "GetKernelObjectSecurity") == 0) {
    realGetSecurity = reinterpret_cast<TGetKernelObjectSecurity>(reinterpret_cast<void*>(found));
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&GetSecurityStandIn));
  }
  return found;
}

const TImportHook lookup("GetProcAddress", reinterpret_cast<void*>(&GetProcAddressStandIn));
// The comma expression runs the assignment during static initialization. lookup is declared
// earlier in this file, so it is already built when Original() is read.
const bool looked =
    (realGetProcAddress = reinterpret_cast<decltype(realGetProcAddress)>(lookup.Original()), true);

}  // namespace

TOwnedByAdministrators::TOwnedByAdministrators(const std::filesystem::path& folder) {
  ownedFolder = folder.wstring();
}

TOwnedByAdministrators::~TOwnedByAdministrators() {
  ownedFolder.clear();
}
