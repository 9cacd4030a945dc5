#include "WindowIcons.h"

#include "PixelDensity.h"

namespace {

// Loaded without LR_SHARED: a shared icon has the size it was first loaded at, whatever the
// density asks for now.
HICON LoadProgramIcon(int size) {
  return static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

}  // namespace

TWindowIcons::~TWindowIcons() {
  Release();
}

void TWindowIcons::Apply(HWND hwnd, UINT dpi) {
  if (dpi == dpi_ && big_ != nullptr) {
    return;
  }
  const HICON big = LoadProgramIcon(SystemMetricForDensity(SM_CXICON, dpi));
  const HICON small = LoadProgramIcon(SystemMetricForDensity(SM_CXSMICON, dpi));
  SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  Release();
  big_ = big;
  small_ = small;
  dpi_ = dpi;
}

void TWindowIcons::Release() {
  if (big_) {
    DestroyIcon(big_);
  }
  if (small_) {
    DestroyIcon(small_);
  }
  big_ = nullptr;
  small_ = nullptr;
  dpi_ = 0;
}
