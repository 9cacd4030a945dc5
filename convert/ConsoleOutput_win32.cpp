#include "ConsoleOutput_win32.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "ConsoleOutput.h"
#include "WideText.h"

namespace {

std::wstring Utf16(std::string_view text) {
  if (std::optional<std::wstring> wide = WideFromUtf8(text)) {
    return *wide;
  }
  // Only for bytes that are not UTF-8, which the system's conversion shows as U+FFFD.
  const int size = static_cast<int>(std::min<std::size_t>(text.size(), INT32_MAX));
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), size);
  wide.resize(static_cast<std::size_t>(std::max(length, 0)));
  return wide;
}

bool IsHighSurrogate(wchar_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

// Written in pieces, which older consoles need, never between the halves of a surrogate pair.
bool WriteConsoleText(HANDLE console, std::wstring_view text) {
  constexpr std::size_t piece = 8192;
  while (!text.empty()) {
    std::size_t length = std::min(text.size(), piece);
    if (length < text.size() && IsHighSurrogate(text[length - 1])) {
      --length;
    }
    DWORD written = 0;
    if (!WriteConsoleW(console, text.data(), static_cast<DWORD>(length), &written, nullptr) ||
        written == 0) {
      return false;
    }
    text.remove_prefix(std::min<std::size_t>(written, text.size()));
  }
  return true;
}

}  // namespace

std::wstring ConsoleTextFromUtf8(std::string_view text) {
  std::wstring lines;
  for (const wchar_t unit : Utf16(text)) {
    if (unit == L'\n' && (lines.empty() || lines.back() != L'\r')) {
      lines += L'\r';
    }
    lines += unit;
  }
  return lines;
}

// A console shows UTF-16 whatever its code page; a pipe or a file gets the UTF-8 bytes as they
// stand, with the C runtime's CR LF line ends. A held-back Ctrl+C ends the converter once the
// save's outcome is written, so the outcome is always written in full.
bool WriteOutput(std::FILE* stream, const std::string& text, bool) {
  if (std::fflush(stream) != 0) {
    return false;
  }
  // Only standard output and error are written to; their handles are taken from the system,
  // which gives none to a process started without them.
  const HANDLE handle = stream == stdout   ? GetStdHandle(STD_OUTPUT_HANDLE)
                        : stream == stderr ? GetStdHandle(STD_ERROR_HANDLE)
                                           : nullptr;
  DWORD mode = 0;
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    return WriteConsoleText(handle, ConsoleTextFromUtf8(text));
  }
  return std::fputs(text.c_str(), stream) >= 0 && std::fflush(stream) == 0;
}
