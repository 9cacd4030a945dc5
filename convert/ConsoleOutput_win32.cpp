#include "ConsoleOutput_win32.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ConsoleOutput.h"
#include "FileSystem_win32.h"
#include "InOutError.h"
#include "InterruptDeferral.h"
#include "InterruptDeferral_win32.h"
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

// Written in pieces, which older consoles need.
bool WriteConsoleText(HANDLE console, std::wstring_view text) {
  while (!text.empty()) {
    const std::size_t length = ConsolePieceLength(text);
    DWORD written = 0;
    if (!WriteConsoleW(console, text.data(), static_cast<DWORD>(length), &written, nullptr) ||
        written == 0) {
      return false;
    }
    text.remove_prefix(std::min<std::size_t>(written, text.size()));
  }
  return true;
}

// A console shows UTF-16 whatever its code page; a pipe or a file gets the UTF-8 bytes as they
// stand, each line ending in CR LF.
void WriteWhole(HANDLE handle, std::string_view text) {
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    if (!WriteConsoleText(handle, ConsoleTextFromUtf8(text))) {
      RaiseLastError();
    }
    return;
  }
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
      lines += '\r';
    }
    lines += text[i];
  }
  WriteAll(handle, reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size());
}

// One write on a thread of its own, which a request to stop need not wait for.
struct TWrite {
  HANDLE Handle;
  std::string Text;
};

DWORD WINAPI WriteOnItsOwn(void* parameter) {
  const std::unique_ptr<TWrite> write(static_cast<TWrite*>(parameter));
  try {
    WriteWhole(write->Handle, write->Text);
    return ERROR_SUCCESS;
  } catch (const EInOutError& error) {
    return static_cast<DWORD>(error.ErrorCode);
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

}  // namespace

std::size_t ConsolePieceLength(std::wstring_view text) {
  std::size_t length = std::min(text.size(), consolePiece);
  if (length > 1 && length < text.size() && IsHighSurrogate(text[length - 1])) {
    --length;
  }
  return length;
}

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

// The stream's own buffer is passed by: the handle is written to directly, so that a stream
// without one (a process started without standard output) fails as a closed one does. A held-back
// request to stop ends the process as soon as the deferral ends, so a write that it cuts short is
// left to finish or not on its thread.
bool WriteOutput(std::FILE* stream, std::string_view text, const TInterruptDeferral* deferral) {
  const HANDLE handle = stream == stdout   ? GetStdHandle(STD_OUTPUT_HANDLE)
                        : stream == stderr ? GetStdHandle(STD_ERROR_HANDLE)
                                           : nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    throw EInOutError(ERROR_INVALID_HANDLE);
  }
  if (deferral == nullptr) {
    WriteWhole(handle, text);
    return true;
  }
  auto write = std::make_unique<TWrite>(TWrite{handle, std::string(text)});
  const HANDLE thread = CreateThread(nullptr, 0, WriteOnItsOwn, write.get(), 0, nullptr);
  if (thread == nullptr) {
    WriteWhole(handle, text);
    return true;
  }
  write.release();
  const HANDLE events[] = {thread, StopRequestedEvent()};
  const DWORD ended = WaitForMultipleObjects(2, events, FALSE, INFINITE);
  DWORD error = ERROR_SUCCESS;
  GetExitCodeThread(thread, &error);
  CloseHandle(thread);
  if (ended != WAIT_OBJECT_0) {
    return false;
  }
  if (error != ERROR_SUCCESS) {
    throw EInOutError(static_cast<std::int32_t>(error));
  }
  return true;
}
