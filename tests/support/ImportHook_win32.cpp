#include "ImportHook_win32.h"

#include <windows.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// The import address table entry of the program's own image through which it calls function.
void** FindImportSlot(const char* function) {
  // GetModuleHandleW(nullptr) gives the executable's own image, so DLLs it loads are never
  // searched.
  const auto base = reinterpret_cast<const std::uint8_t*>(GetModuleHandleW(nullptr));
  const auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto descriptor =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       imports.VirtualAddress != 0 && descriptor->Name != 0; ++descriptor) {
    // The names and the bound addresses sit at the same index in two parallel arrays, so both are
    // stepped together.
    auto names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + descriptor->OriginalFirstThunk);
    auto slots = reinterpret_cast<IMAGE_THUNK_DATA*>(const_cast<std::uint8_t*>(base) +
                                                     descriptor->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal has no name to compare and is skipped.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
        continue;
      }
      const auto byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0) {
        return reinterpret_cast<void**>(&slots->u1.Function);
      }
    }
  }
  throw std::runtime_error(std::string("the program does not import ") + function);
}

void Store(void** slot, void* value) {
  DWORD protection = 0;
  // The table may lie in read-only pages, so its page is made writable for the one store and then
  // given back its old protection.
  VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &protection);
  *slot = value;
  VirtualProtect(slot, sizeof(void*), protection, &protection);
}

}  // namespace

TImportHook::TImportHook(const char* function, void* standIn)
    : slot_(FindImportSlot(function)), original_(*slot_) {
  Store(slot_, standIn);
}

TImportHook::~TImportHook() {
  Store(slot_, original_);
}
