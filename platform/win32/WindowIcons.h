#pragma once

#include <windows.h>

// The program's icon at the sizes of one window's density, set on that window. A pair that is
// replaced, and the last one when it is released, is destroyed.
class TWindowIcons {
 public:
  TWindowIcons() = default;
  ~TWindowIcons();
  TWindowIcons(const TWindowIcons&) = delete;
  TWindowIcons& operator=(const TWindowIcons&) = delete;

  // Loads the icons for dpi and sets them on hwnd, unless they are already those of that density.
  void Apply(HWND hwnd, UINT dpi);
  // Destroys the icons; the window they were set on must be gone or get others.
  void Release();

 private:
  HICON big_ = nullptr;
  HICON small_ = nullptr;
  UINT dpi_ = 0;
};
