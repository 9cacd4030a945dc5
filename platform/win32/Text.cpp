#include "Text.h"

#include <windows.h>

#include <optional>

#include "WideText.h"

// A file name may hold a lone surrogate; it goes both ways unchanged, so that a chosen file is the
// file that is opened.
std::wstring Utf16(const std::string& utf8) {
  if (std::optional<std::wstring> wide = WideFromUtf8(utf8)) {
    return std::move(*wide);
  }
  // Text that is not UTF-8 is still shown, each stray byte as U+FFFD.
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string Utf8(const std::wstring& utf16) {
  return Utf8FromWide(utf16);
}
