// Plays a user's clicks in the dialogs of an installer or uninstaller, for the package checks:
//   installer_driver STEP... -- PROGRAM [ARGUMENT...]
// starts PROGRAM and performs each STEP in turn, where a STEP is
//   W:C      wait for an enabled dialog that has an enabled control W, click its control C and
//            wait until the dialog is gone, disabled or shows another page
//   W:title  wait for such a dialog and print its title as a line
//   W:text   wait for such a dialog and print the text of its control W as a line
//   hold:PATH  keep the file PATH open, deleted by no one, until the driver ends (done first)
// and ends with the exit status of the process that owned the dialog clicked last (PROGRAM's
// own where it clicked none). Dialogs are told apart by their controls' ids alone, which no
// translation changes (a message box's IDYES 6, a wizard's Next 1). Status 125 says that a
// dialog never came, a click changed nothing or the program never ended. An ARGUMENT that
// begins "_?=" or "/D=" goes unquoted: an NSIS uninstaller or installer takes the rest of its
// command line after it for its folder, spaces and all.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr DWORD WaitMs = 60'000;
constexpr int DriverFailed = 125;

enum class TAction { Click, PrintTitle, PrintText };

struct TStep {
  int Has = 0;
  TAction Action = TAction::Click;
  int Click = 0;
};

struct TSearch {
  int Has;
  HWND Found = nullptr;
};

bool Usable(HWND window) {
  return window != nullptr && IsWindowVisible(window) && IsWindowEnabled(window);
}

BOOL CALLBACK FindDialog(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<TSearch*>(parameter);
  wchar_t className[16] = {};
  GetClassNameW(window, className, 16);
  if (std::wcscmp(className, L"#32770") == 0 && Usable(window) &&
      Usable(GetDlgItem(window, search->Has))) {
    search->Found = window;
    return FALSE;
  }
  return TRUE;
}

[[noreturn]] void Fail(const char* what, int id, HANDLE started) {
  std::fprintf(stderr, "installer_driver: %s %d\n", what, id);
  TerminateProcess(started, DriverFailed);
  std::exit(DriverFailed);
}

HWND WaitForDialog(int has, HANDLE started) {
  const ULONGLONG end = GetTickCount64() + WaitMs;
  while (GetTickCount64() < end) {
    TSearch search{has};
    EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&search));
    if (search.Found != nullptr) {
      return search.Found;
    }
    Sleep(100);
  }
  Fail("no dialog came with a control", has, started);
}

// A wizard's page is a dialog inside it.
HWND PageOf(HWND dialog) {
  return FindWindowExW(dialog, nullptr, L"#32770", nullptr);
}

// A new page counts once it is shown: NSIS shows it only after the page's own function has run,
// which may still set the title.
void WaitForChange(HWND dialog, HWND page, int clicked, HANDLE started) {
  const ULONGLONG end = GetTickCount64() + WaitMs;
  while (GetTickCount64() < end) {
    if (!IsWindow(dialog) || !IsWindowEnabled(dialog)) {
      return;
    }
    const HWND shown = PageOf(dialog);
    if (shown != page && (shown == nullptr || IsWindowVisible(shown))) {
      return;
    }
    Sleep(50);
  }
  Fail("nothing changed after a click on control", clicked, started);
}

std::wstring TextOf(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
  return text;
}

void PrintUtf8Line(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(), size,
                      nullptr, nullptr);
  utf8 += '\n';
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), utf8.data(), static_cast<DWORD>(utf8.size()), &written,
            nullptr);
}

// One argument quoted so that the program's start-up code splits it out unchanged; without need,
// as it is (NSIS takes "/S" only so).
std::wstring Quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

int Usage() {
  std::fprintf(
      stderr, "usage: installer_driver W:C|W:title|W:text|hold:PATH... -- PROGRAM [ARGUMENT...]\n");
  return DriverFailed;
}

}  // namespace

int main() {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<TStep> steps;
  std::vector<HANDLE> held;  // closed as the driver ends
  int i = 1;
  for (; i < count && std::wcscmp(arguments[i], L"--") != 0; ++i) {
    if (std::wcsncmp(arguments[i], L"hold:", 5) == 0) {
      const HANDLE file = CreateFileW(arguments[i] + 5, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "installer_driver: cannot hold %ls (error %lu)\n", arguments[i] + 5,
                     GetLastError());
        return DriverFailed;
      }
      held.push_back(file);
      continue;
    }
    TStep step;
    wchar_t action[16] = {};
    if (std::swscanf(arguments[i], L"%d:%15ls", &step.Has, action) != 2) {
      return Usage();
    }
    if (std::wcscmp(action, L"title") == 0) {
      step.Action = TAction::PrintTitle;
    } else if (std::wcscmp(action, L"text") == 0) {
      step.Action = TAction::PrintText;
    } else {
      step.Click = std::wcstol(action, nullptr, 10);
      if (step.Click == 0) {
        return Usage();
      }
    }
    steps.push_back(step);
  }
  if (i + 1 >= count) {
    return Usage();
  }
  std::wstring command;
  for (++i; i < count; ++i) {
    const bool folder =
        std::wcsncmp(arguments[i], L"_?=", 3) == 0 || std::wcsncmp(arguments[i], L"/D=", 3) == 0;
    command += (command.empty() ? L"" : L" ") + (folder ? arguments[i] : Quoted(arguments[i]));
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    std::fprintf(stderr, "installer_driver: cannot start the program (error %lu)\n",
                 GetLastError());
    return DriverFailed;
  }
  CloseHandle(process.hThread);

  HANDLE last = process.hProcess;
  for (const TStep& step : steps) {
    const HWND dialog = WaitForDialog(step.Has, process.hProcess);
    if (step.Action != TAction::Click) {
      PrintUtf8Line(
          TextOf(step.Action == TAction::PrintTitle ? dialog : GetDlgItem(dialog, step.Has)));
      continue;
    }
    // The owner, opened before the click, whose status is the one to report if the click ends
    // it (an uninstaller works in a copy of itself, a process of its own).
    DWORD owner = 0;
    GetWindowThreadProcessId(dialog, &owner);
    if (HANDLE opened =
            OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, owner)) {
      if (last != process.hProcess) {
        CloseHandle(last);
      }
      last = opened;
    }
    const HWND page = PageOf(dialog);
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(step.Click, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, step.Click)));
    WaitForChange(dialog, page, step.Click, process.hProcess);
  }

  DWORD status = 0;
  if (WaitForSingleObject(last, WaitMs) != WAIT_OBJECT_0 || !GetExitCodeProcess(last, &status)) {
    std::fprintf(stderr, "installer_driver: the program did not end\n");
    TerminateProcess(last, DriverFailed);
    return DriverFailed;
  }
  return static_cast<int>(status);
}
