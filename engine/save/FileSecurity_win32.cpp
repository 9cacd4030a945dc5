#include "FileSecurity_win32.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "FileSystem_win32.h"

namespace {

// The security functions live in advapi32, which the converter does not import: it takes
// kernel32 and the C runtime alone. They are looked up once, when they are first needed.
struct TSecurityFunctions {
  decltype(&GetFileSecurityW) getFileSecurity = nullptr;
  decltype(&OpenProcessToken) openProcessToken = nullptr;
  decltype(&DuplicateToken) duplicateToken = nullptr;
  decltype(&AccessCheck) accessCheck = nullptr;
  decltype(&GetKernelObjectSecurity) getKernelObjectSecurity = nullptr;
  decltype(&SetKernelObjectSecurity) setKernelObjectSecurity = nullptr;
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
      Find(advapi, "GetKernelObjectSecurity", found.getKernelObjectSecurity);
      Find(advapi, "SetKernelObjectSecurity", found.setKernelObjectSecurity);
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
  if (!opened.Valid()) {
    // A folder that is not there (a link that leads nowhere) takes nothing.
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_FILE_NOT_FOUND ||
        error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY) {
      return false;
    }
  }
  return AclGrants(folder, access);
}

bool FolderTakesNewFile(const std::wstring& folder) {
  return FolderGrants(folder, FILE_ADD_FILE);
}

namespace {

constexpr SECURITY_INFORMATION ownership = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION;

// The parts of a self-relative descriptor, each as the bytes that hold it; empty where it has none.
struct TSecurityParts {
  std::span<const std::uint8_t> owner;
  std::span<const std::uint8_t> group;
  std::span<const std::uint8_t> dacl;
  std::span<const std::uint8_t> label;  // the SACL that holds the mandatory label, where it has one
  bool daclPresent = false;
  bool daclProtected = false;
};

std::optional<TSecurityParts> PartsOf(const std::vector<std::uint8_t>& descriptor) {
  SECURITY_DESCRIPTOR_RELATIVE head{};
  if (descriptor.size() < sizeof head) {
    return std::nullopt;
  }
  std::memcpy(&head, descriptor.data(), sizeof head);
  if ((head.Control & SE_SELF_RELATIVE) == 0) {
    return std::nullopt;
  }
  const std::span<const std::uint8_t> all(descriptor);
  bool whole = true;
  // A SID is 8 bytes and 4 for each of its sub-authorities, whose count is its second byte.
  const auto sid = [&](DWORD offset) -> std::span<const std::uint8_t> {
    if (offset == 0) {
      return {};
    }
    if (offset + 8 > all.size() || offset + 8 + 4 * std::size_t{all[offset + 1]} > all.size()) {
      whole = false;
      return {};
    }
    return all.subspan(offset, 8 + 4 * std::size_t{all[offset + 1]});
  };
  TSecurityParts parts;
  parts.owner = sid(head.Owner);
  parts.group = sid(head.Group);
  parts.daclPresent = (head.Control & SE_DACL_PRESENT) != 0;
  parts.daclProtected = (head.Control & SE_DACL_PROTECTED) != 0;
  // An ACL's size is the 16-bit number at its third byte.
  const auto acl = [&](DWORD offset) -> std::span<const std::uint8_t> {
    if (offset + 4 > all.size()) {
      whole = false;
      return {};
    }
    const std::size_t size = all[offset + 2] | (std::size_t{all[offset + 3]} << 8);
    if (offset + size > all.size()) {
      whole = false;
      return {};
    }
    return all.subspan(offset, size);
  };
  if (parts.daclPresent && head.Dacl != 0) {
    parts.dacl = acl(head.Dacl);
  }
  // Asked for the label alone, the system gives a SACL that holds nothing else.
  if ((head.Control & SE_SACL_PRESENT) != 0 && head.Sacl != 0) {
    parts.label = acl(head.Sacl);
    // An ACL without entries is no label.
    if (parts.label.size() >= 8 && parts.label[4] == 0 && parts.label[5] == 0) {
      parts.label = {};
    }
  }
  if (!whole) {
    return std::nullopt;
  }
  return parts;
}

bool Same(std::span<const std::uint8_t> one, std::span<const std::uint8_t> other) {
  return std::equal(one.begin(), one.end(), other.begin(), other.end());
}

}  // namespace

std::optional<std::vector<std::uint8_t>> SecurityOf(HANDLE file) {
  const TSecurityFunctions& security = Security();
  if (!security.getKernelObjectSecurity) {
    return std::nullopt;
  }
  // The mandatory integrity label too, which takes no more than READ_CONTROL to read.
  constexpr SECURITY_INFORMATION parts =
      ownership | DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION;
  std::vector<std::uint8_t> descriptor(256);
  for (;;) {
    DWORD needed = 0;
    if (security.getKernelObjectSecurity(file, parts, descriptor.data(),
                                         static_cast<DWORD>(descriptor.size()), &needed)) {
      descriptor.resize(needed != 0 && needed < descriptor.size() ? needed : descriptor.size());
      return descriptor;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_INSUFFICIENT_BUFFER && needed > descriptor.size()) {
      descriptor.resize(needed);
      continue;
    }
    // A file system without security (FAT) keeps none to be carried over.
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
      return std::vector<std::uint8_t>();
    }
    return std::nullopt;
  }
}

bool SameOwnership(const std::vector<std::uint8_t>& one, const std::vector<std::uint8_t>& other) {
  if (one.empty() || other.empty()) {
    return one.empty() && other.empty();
  }
  const std::optional<TSecurityParts> a = PartsOf(one);
  const std::optional<TSecurityParts> b = PartsOf(other);
  return a && b && Same(a->owner, b->owner) && Same(a->group, b->group);
}

bool SameSecurity(const std::vector<std::uint8_t>& one, const std::vector<std::uint8_t>& other) {
  if (one.empty() || other.empty()) {
    return one.empty() && other.empty();
  }
  const std::optional<TSecurityParts> a = PartsOf(one);
  const std::optional<TSecurityParts> b = PartsOf(other);
  return a && b && Same(a->owner, b->owner) && Same(a->group, b->group) &&
         a->daclPresent == b->daclPresent && a->daclProtected == b->daclProtected &&
         Same(a->dacl, b->dacl) && Same(a->label, b->label);
}

bool SameLabel(const std::vector<std::uint8_t>& one, const std::vector<std::uint8_t>& other) {
  if (one.empty() || other.empty()) {
    return one.empty() && other.empty();
  }
  const std::optional<TSecurityParts> a = PartsOf(one);
  const std::optional<TSecurityParts> b = PartsOf(other);
  return a && b && Same(a->label, b->label);
}

bool GiveSecurity(HANDLE file, const std::vector<std::uint8_t>& security, bool withOwnership,
                  bool withLabel) {
  const TSecurityFunctions& functions = Security();
  const std::optional<TSecurityParts> parts = PartsOf(security);
  if (!functions.setKernelObjectSecurity || !parts) {
    return false;
  }
  // The list is given exactly as the file has it, its inherited entries among them: the
  // protection is said both in the descriptor and in the request, as systems read either.
  SECURITY_INFORMATION given =
      DACL_SECURITY_INFORMATION | (parts->daclProtected ? PROTECTED_DACL_SECURITY_INFORMATION
                                                        : UNPROTECTED_DACL_SECURITY_INFORMATION);
  if (withOwnership) {
    given |= ownership;
  }
  if (withLabel) {
    given |= LABEL_SECURITY_INFORMATION;
  }
  std::vector<std::uint8_t> copy = security;
  return functions.setKernelObjectSecurity(file, given, copy.data()) != FALSE;
}
