/*
 * Windows side of the undo store: it finds the per-user state folder from %LOCALAPPDATA%, converts
 * paths between the engine's UTF-8 and Windows wide text, formats save times for use in file
 * names, and stores record files. StoreNewFile never overwrites a name: it writes the bytes under
 * a process-specific ".part" name, flushes them, then moves that file onto the target. Failures
 * raise EInOutError carrying the Windows error code.
 */
#include <windows.h>

#include <ctime>
#include <system_error>

#include "InOutError.h"
#include "UndoStore.h"
#include "WideText.h"

namespace {

std::wstring Wide(const std::string& path) {
  const std::optional<std::wstring> wide = WideFromUtf8(path);
  if (!wide) {
    throw EInOutError(123);  // no name that Windows takes
  }
  return *wide;
}

[[noreturn]] void RaiseLastError() {
  throw EInOutError(static_cast<std::int32_t>(GetLastError()));
}

}  // namespace

std::string StateFolderForUndo() {
  std::wstring local(MAX_PATH, L'\0');
  // When the buffer is too small, GetEnvironmentVariableW returns the size it needs, counting the
  // terminator; when the value fits, it returns the length without it. For example, a
  // 300-character value against 260 slots gives 301, so the buffer grows to 301 and the retry
  // gives 300, which fits.
  for (;;) {
    const DWORD length =
        GetEnvironmentVariableW(L"LOCALAPPDATA", local.data(), static_cast<DWORD>(local.size()));
    // Zero means the variable is unset or empty, and there is then no state folder.
    if (length == 0) {
      return "";
    }
    if (length < local.size()) {
      local.resize(length);
      break;
    }
    local.resize(length);
  }
  // Only an absolute path is the user's folder; a relative one would be the current folder's.
  const bool drive = local.size() >= 3 && local[1] == L':' && local[2] == L'\\';
  // A UNC path, which starts with two backslashes, is absolute too.
  if (!drive && local.rfind(L"\\\\", 0) != 0) {
    return "";
  }
  // Trailing separators are dropped so that the joined name has exactly one backslash.
  while (!local.empty() && local.back() == L'\\') {
    local.pop_back();
  }
  return Utf8FromWide(local + L"\\Quillbrand");
}

bool IsUsersAlone(const std::string&) {
  // The folder under %LOCALAPPDATA% is the user's, and its access list keeps other users out.
  return true;
}

std::string StateFolderAsNamed() {
  return "%LOCALAPPDATA%\\Quillbrand";
}

std::filesystem::path SystemPathOf(const std::string& path) {
  const std::optional<std::wstring> wide = WideFromUtf8(path);
  return wide ? std::filesystem::path(*wide) : std::filesystem::path();
}

std::string EnginePathOf(const std::filesystem::path& path) {
  return Utf8FromWide(path.native());
}

std::string FileNameOf(const std::string& path) {
  const std::size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string JoinedPath(const std::string& folder, const std::string& name) {
  return folder + "\\" + name;
}

std::string TimeForName(std::int64_t savedAt) {
  // savedAt counts nanoseconds, so 2'500'000'000 becomes 2 seconds, and the fraction is dropped.
  const std::time_t seconds = static_cast<std::time_t>(savedAt / 1'000'000'000);
  std::tm local{};
  localtime_s(&local, &seconds);
  // Windows takes no colon in a name.
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d %H-%M-%S", &local);
  return text;
}

bool StoreNewFile(const std::string& folder, const std::string& name,
                  std::span<const std::uint8_t> bytes) {
  const std::wstring wideFolder = Wide(folder);
  std::error_code error;
  // The error from this call is ignored; the check below accepts a folder however it came to
  // exist.
  std::filesystem::create_directories(std::filesystem::path(wideFolder), error);
  if (GetFileAttributesW(wideFolder.c_str()) == INVALID_FILE_ATTRIBUTES) {
    RaiseLastError();
  }
  const std::wstring target = wideFolder + L"\\" + Wide(name);
  // An existing record is left alone, and the caller learns that nothing was stored.
  if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return false;
  }
  // Ending in ".part", which no record does, until it is whole.
  const std::wstring part =
      wideFolder + L"\\~" + std::to_wstring(GetCurrentProcessId()) + L"-" + Wide(name) + L".part";
  // CREATE_NEW fails if a stale ".part" file with this process id is still there, and that failure
  // raises.
  const HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    RaiseLastError();
  }
  std::size_t done = 0;
  bool whole = true;
  while (whole && done < bytes.size()) {
    DWORD written = 0;
    // Writes go in chunks of at most 1 MiB, so each count fits a DWORD.
    const DWORD count = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    whole = WriteFile(file, bytes.data() + done, count, &written, nullptr) && written == count;
    done += written;
  }
  whole = whole && FlushFileBuffers(file);
  // The error is read before CloseHandle, which may change it. A short write that set no error is
  // reported as a full disk.
  const DWORD writeError = GetLastError();
  CloseHandle(file);
  if (!whole) {
    DeleteFileW(part.c_str());
    throw EInOutError(static_cast<std::int32_t>(writeError ? writeError : ERROR_DISK_FULL));
  }
  // Without MOVEFILE_REPLACE_EXISTING the name is taken only where no file has it, also one made
  // since the look above.
  if (!MoveFileExW(part.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD moveError = GetLastError();
    DeleteFileW(part.c_str());
    // Another process took the name after the check above, which counts the same as a name already
    // taken.
    if (moveError == ERROR_ALREADY_EXISTS || moveError == ERROR_FILE_EXISTS) {
      return false;
    }
    throw EInOutError(static_cast<std::int32_t>(moveError));
  }
  return true;
}
