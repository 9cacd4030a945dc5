/*
 * Points LOCALAPPDATA at the member temp folder while the object lives.
 */
#include <windows.h>

#include "StateFolder.h"

TStateFolder::TStateFolder() {
  std::wstring value(32768, L'\0');
  const DWORD length =
      GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(), static_cast<DWORD>(value.size()));
  // A value too long for the buffer is treated as unset, as 0 is, so the destructor removes the
  // variable.
  if (length > 0 && length < value.size()) {
    saved_ = value.substr(0, length);
    wasSet_ = true;
  }
  SetEnvironmentVariableW(L"LOCALAPPDATA", folder_.Path().wstring().c_str());
}

TStateFolder::~TStateFolder() {
  SetEnvironmentVariableW(L"LOCALAPPDATA", wasSet_ ? saved_.c_str() : nullptr);
}

std::filesystem::path TStateFolder::Quillbrand() const {
  return folder_.Path() / "Quillbrand";
}
