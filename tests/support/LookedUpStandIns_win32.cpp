#include "LookedUpStandIns_win32.h"

#include <windows.h>

#include <sddl.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ImportHook_win32.h"
#include "SaveSteps_win32.h"

namespace {

using TGetKernelObjectSecurity = decltype(&GetKernelObjectSecurity);

// One folder per kind, so guards of one kind do not nest: a second replaces the first, and the
// first's destructor clears it.
std::wstring ownedFolder;
std::wstring attributedFolder;
std::wstring labelledFolder;
TGetKernelObjectSecurity realGetSecurity = nullptr;
using TSetKernelObjectSecurity = decltype(&SetKernelObjectSecurity);
TSetKernelObjectSecurity realSetSecurity = nullptr;
using TQueryInformationFile = LONG(WINAPI*)(HANDLE, void*, void*, ULONG, int);
TQueryInformationFile realQuery = nullptr;
FARPROC(WINAPI* realGetProcAddress)(HMODULE, LPCSTR) = nullptr;

std::wstring PathOf(HANDLE file) {
  // 32768 characters covers the longest extended path. A return at or above the buffer size (too
  // small) or zero (failure) leaves the path empty.
  std::wstring name(32768, L'\0');
  const DWORD length =
      GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()), 0);
  name.resize(length < name.size() ? length : 0);
  return name;
}

// Whether the open file is one that the stand-ins change: in folder, and not the save's own.
bool Changed(HANDLE file, const std::wstring& changedFolder) {
  // The folder is the path up to its last backslash, so files in subfolders never match.
  const std::wstring path = PathOf(file);
  return !changedFolder.empty() &&
         SamePath(path.substr(0, path.find_last_of(L'\\')), changedFolder) &&
         path.find(L".quillbrand-") == std::wstring::npos;
}

LONG WINAPI QueryStandIn(HANDLE file, void* status, void* information, ULONG size, int kind) {
  constexpr int fileEaInformation = 7;
  // Only a query for the extended-attribute size of a matching file, with room for its ULONG, is
  // answered here: it reports 64 bytes of attributes and status 0.
  if (kind != fileEaInformation || size < sizeof(ULONG) || !Changed(file, attributedFolder)) {
    return realQuery(file, status, information, size, kind);
  }
  const ULONG eaSize = 64;
  std::memcpy(information, &eaSize, sizeof eaSize);
  return 0;
}

// The file's real descriptor of parts, changed by change in the absolute form that can be
// changed, and handed out as GetKernelObjectSecurity hands out a descriptor.
BOOL ChangedDescriptor(HANDLE file, SECURITY_INFORMATION parts, PSECURITY_DESCRIPTOR descriptor,
                       DWORD size, LPDWORD needed,
                       const std::function<void(PSECURITY_DESCRIPTOR)>& change) {
  DWORD realSize = 0;
  // This first call only learns the size, and its failure is expected.
  realGetSecurity(file, parts, nullptr, 0, &realSize);
  std::vector<std::uint8_t> real(realSize);
  if (!realGetSecurity(file, parts, real.data(), realSize, &realSize)) {
    return FALSE;
  }
  DWORD absoluteSize = 0, daclSize = 0, saclSize = 0, ownerSize = 0, groupSize = 0;
  MakeAbsoluteSD(real.data(), nullptr, &absoluteSize, nullptr, &daclSize, nullptr, &saclSize,
                 nullptr, &ownerSize, nullptr, &groupSize);
  std::vector<std::uint8_t> absolute(absoluteSize), dacl(daclSize + 1), sacl(saclSize + 1),
      owner(ownerSize + 1), group(groupSize + 1);
  if (!MakeAbsoluteSD(real.data(), absolute.data(), &absoluteSize,
                      reinterpret_cast<PACL>(dacl.data()), &daclSize,
                      reinterpret_cast<PACL>(sacl.data()), &saclSize, owner.data(), &ownerSize,
                      group.data(), &groupSize)) {
    return FALSE;
  }
  // The absolute form points into the vectors above, so they must live until MakeSelfRelativeSD
  // has copied it.
  change(absolute.data());
  DWORD relativeSize = 0;
  MakeSelfRelativeSD(absolute.data(), nullptr, &relativeSize);
  *needed = relativeSize;
  // The needed size is set even when the buffer is too small, so a caller can retry with it, as
  // with the real function.
  if (size < relativeSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  return MakeSelfRelativeSD(absolute.data(), descriptor, &relativeSize);
}

// The descriptor of parts, but for the label, with a high label.
BOOL WithHighLabel(HANDLE file, SECURITY_INFORMATION parts, PSECURITY_DESCRIPTOR descriptor,
                   DWORD size, LPDWORD needed) {
  // The label is left out of what is read from the file, and the SACL is replaced by one holding
  // the made-up label.
  const SECURITY_INFORMATION others = parts & ~SECURITY_INFORMATION{LABEL_SECURITY_INFORMATION};
  PSID high = nullptr;
  // The well-known SID of the high mandatory level.
  ConvertStringSidToSidW(L"S-1-16-12288", &high);
  // Room for the ACL header, one mandatory ACE and the SID.
  std::vector<std::uint8_t> label(sizeof(ACL) + sizeof(SYSTEM_MANDATORY_LABEL_ACE) +
                                  GetLengthSid(high));
  InitializeAcl(reinterpret_cast<PACL>(label.data()), static_cast<DWORD>(label.size()),
                ACL_REVISION);
  AddMandatoryAce(reinterpret_cast<PACL>(label.data()), ACL_REVISION, 0,
                  SYSTEM_MANDATORY_LABEL_NO_WRITE_UP, high);
  const BOOL made =
      ChangedDescriptor(file, others, descriptor, size, needed, [&](PSECURITY_DESCRIPTOR changed) {
        SetSecurityDescriptorSacl(changed, TRUE, reinterpret_cast<PACL>(label.data()), FALSE);
      });
  LocalFree(high);
  return made;
}

// Giving a label above the process's own is refused, as Windows refuses it without the
// privilege to relabel.
BOOL WINAPI SetSecurityStandIn(HANDLE file, SECURITY_INFORMATION parts,
                               PSECURITY_DESCRIPTOR descriptor) {
  // Any label change on any file is refused while a label folder is set. Changes to other parts
  // pass through.
  if ((parts & LABEL_SECURITY_INFORMATION) != 0 && !labelledFolder.empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return realSetSecurity(file, parts, descriptor);
}

BOOL WINAPI GetSecurityStandIn(HANDLE file, SECURITY_INFORMATION parts,
                               PSECURITY_DESCRIPTOR descriptor, DWORD size, LPDWORD needed) {
  // A label request is answered first. The owner changes only for files in the owned folder.
  if ((parts & LABEL_SECURITY_INFORMATION) != 0 && Changed(file, labelledFolder)) {
    return WithHighLabel(file, parts, descriptor, size, needed);
  }
  if ((parts & OWNER_SECURITY_INFORMATION) == 0 || !Changed(file, ownedFolder)) {
    return realGetSecurity(file, parts, descriptor, size, needed);
  }
  // The same descriptor with another owner.
  PSID administrators = nullptr;
  // The well-known SID of the built-in Administrators group.
  ConvertStringSidToSidW(L"S-1-5-32-544", &administrators);
  const BOOL made =
      ChangedDescriptor(file, parts, descriptor, size, needed, [&](PSECURITY_DESCRIPTOR changed) {
        SetSecurityDescriptorOwner(changed, administrators, FALSE);
      });
  LocalFree(administrators);
  return made;
}

// The program looks these functions up when it first needs them: the stand-in for that lookup is
// in place before main, and hands out the stand-ins.
FARPROC WINAPI GetProcAddressStandIn(HMODULE module, LPCSTR name) {
  const FARPROC found = realGetProcAddress(module, name);
  // A failed lookup and one by ordinal (a value up to 0xFFFF in place of a name pointer) pass
  // through unchanged.
  if (found == nullptr || reinterpret_cast<ULONG_PTR>(name) <= 0xFFFF) {
    return found;
  }
  if (std::strcmp(name, "GetKernelObjectSecurity") == 0) {
    realGetSecurity = reinterpret_cast<TGetKernelObjectSecurity>(reinterpret_cast<void*>(found));
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&GetSecurityStandIn));
  }
  if (std::strcmp(name, "SetKernelObjectSecurity") == 0) {
    realSetSecurity = reinterpret_cast<TSetKernelObjectSecurity>(reinterpret_cast<void*>(found));
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&SetSecurityStandIn));
  }
  if (std::strcmp(name, "NtQueryInformationFile") == 0) {
    realQuery = reinterpret_cast<TQueryInformationFile>(reinterpret_cast<void*>(found));
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&QueryStandIn));
  }
  return found;
}

// Made during static initialization, before main, and put back when static objects are destroyed.
const TImportHook lookup("GetProcAddress", reinterpret_cast<void*>(&GetProcAddressStandIn));
// Defined after the hook in the same file, so the real GetProcAddress is stored as soon as the
// hook exists.
const bool looked =
    (realGetProcAddress = reinterpret_cast<decltype(realGetProcAddress)>(lookup.Original()), true);

}  // namespace

TOwnedByAdministrators::TOwnedByAdministrators(const std::filesystem::path& folder) {
  ownedFolder = folder.wstring();
}

// Clearing the folder turns the owner change back off.
TOwnedByAdministrators::~TOwnedByAdministrators() {
  ownedFolder.clear();
}

TWithExtendedAttributes::TWithExtendedAttributes(const std::filesystem::path& folder) {
  attributedFolder = folder.wstring();
}

TWithExtendedAttributes::~TWithExtendedAttributes() {
  attributedFolder.clear();
}

TWithHighLabel::TWithHighLabel(const std::filesystem::path& folder) {
  labelledFolder = folder.wstring();
}

TWithHighLabel::~TWithHighLabel() {
  labelledFolder.clear();
}
