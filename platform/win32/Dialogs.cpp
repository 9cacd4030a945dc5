#include "Dialogs.h"

#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <vector>

#include "ApplicationImpl.h"
#include "ControlImpl.h"
#include "FilePath.h"
#include "MessageBox.h"
#include "Text.h"
#include "Win32Internals.h"

class TOpenDialog::TImpl {
 public:
  explicit TImpl(TWinControl& ownerControl) : owner(ownerControl) {}

  TWinControl& owner;
};

namespace {

// "Text files|*.txt" as the dialog takes it: each part ended by a NUL, the whole by another.
std::wstring DialogFilter(const std::string& filter) {
  std::wstring parts = Utf16(filter);
  std::replace(parts.begin(), parts.end(), L'|', L'\0');
  parts.push_back(L'\0');
  parts.push_back(L'\0');
  return parts;
}

// Where a dialog of size goes: centred horizontally and a third of the way down the monitor of
// window, its title bar on that monitor.
POINT DialogPlace(SIZE size, HWND window) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT& area = monitor.rcMonitor;
  return {std::max(area.left, area.left + (area.right - area.left - size.cx) / 2),
          std::max(area.top, area.top + (area.bottom - area.top - size.cy) / 3)};
}

// Places the open dialog of owner on the monitor of the main form, from its first activation
// until it shows, whatever size it takes meanwhile. The system's dialog takes no place from its
// caller, and a hook procedure of the dialog's own would turn it into the older kind of dialog.
class TDialogPlacement {
 public:
  explicit TDialogPlacement(HWND owner) {
    owner_ = owner;
    const TForm* mainForm = Application->MainForm();
    monitorOf_ = mainForm ? Win32Window(*mainForm) : owner;
    hook_ = SetWindowsHookExW(WH_CBT, Watch, nullptr, GetCurrentThreadId());
  }
  ~TDialogPlacement() { Unhook(); }
  TDialogPlacement(const TDialogPlacement&) = delete;
  TDialogPlacement& operator=(const TDialogPlacement&) = delete;

 private:
  static void Unhook() {
    if (hook_) {
      UnhookWindowsHookEx(hook_);
      hook_ = nullptr;
    }
  }

  static LRESULT CALLBACK Watch(int code, WPARAM wParam, LPARAM lParam) {
    const auto dialog = reinterpret_cast<HWND>(wParam);
    const LRESULT result = CallNextHookEx(nullptr, code, wParam, lParam);
    if (code == HCBT_ACTIVATE && GetWindow(dialog, GW_OWNER) == owner_) {
      Unhook();
      SetWindowSubclass(dialog, KeepPlaced, 0, reinterpret_cast<DWORD_PTR>(monitorOf_));
      RECT frame{};
      GetWindowRect(dialog, &frame);
      const POINT place =
          DialogPlace({frame.right - frame.left, frame.bottom - frame.top}, monitorOf_);
      SetWindowPos(dialog, nullptr, place.x, place.y, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return result;
  }

  static LRESULT CALLBACK KeepPlaced(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR id, DWORD_PTR monitorOf) {
    if (message == WM_WINDOWPOSCHANGING) {
      auto& position = *reinterpret_cast<WINDOWPOS*>(lParam);
      if (!IsWindowVisible(dialog) || (position.flags & SWP_SHOWWINDOW) != 0) {
        RECT frame{};
        GetWindowRect(dialog, &frame);
        const SIZE size = (position.flags & SWP_NOSIZE) != 0
                              ? SIZE{frame.right - frame.left, frame.bottom - frame.top}
                              : SIZE{position.cx, position.cy};
        const POINT place = DialogPlace(size, reinterpret_cast<HWND>(monitorOf));
        position.x = place.x;
        position.y = place.y;
        position.flags &= ~static_cast<UINT>(SWP_NOMOVE);
      }
    } else if ((message == WM_WINDOWPOSCHANGED && IsWindowVisible(dialog)) ||
               message == WM_NCDESTROY) {
      // Shown: from now on the user places it.
      RemoveWindowSubclass(dialog, KeepPlaced, id);
    }
    return DefSubclassProc(dialog, message, wParam, lParam);
  }

  static inline HHOOK hook_ = nullptr;
  static inline HWND owner_ = nullptr;
  static inline HWND monitorOf_ = nullptr;
};

}  // namespace

TOpenDialog::TOpenDialog(TWinControl& owner) : impl_(std::make_unique<TImpl>(owner)) {}

TOpenDialog::~TOpenDialog() = default;

bool TOpenDialog::Execute() {
  const std::wstring filter = DialogFilter(filter_);
  // Room for the longest name that Windows takes, so that a chosen name is never cut short and
  // never too long for the dialog, which would then fail.
  constexpr DWORD fileRoom = 32768;
  std::vector<wchar_t> file(fileRoom, L'\0');
  // The name chosen last is proposed again: the dialog opens in its folder with it typed in.
  // One that the system's dialog cannot take whole (MAX_PATH) is proposed by its folder alone:
  // cut short, it would name another file.
  const std::wstring proposed = Utf16(fileName_);
  std::wstring folder;
  if (proposed.empty()) {
    folder = Utf16(initialDir_);
  } else if (proposed.size() < MAX_PATH) {
    std::copy(proposed.begin(), proposed.end(), file.begin());
  } else {
    folder = Utf16(ExtractFileDir(fileName_));
  }

  const HWND ownerWindow = GetAncestor(impl_->owner.Impl().Hwnd(), GA_ROOT);
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = ownerWindow ? ownerWindow : DialogOwner();
  dialog.lpstrFilter = filter_.empty() ? nullptr : filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = fileRoom;
  dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  // Without OFN_FILEMUSTEXIST and OFN_PATHMUSTEXIST: any typed name is taken, and the load
  // then says what is wrong with it. OFN_NOCHANGEDIR keeps the program's current folder where it
  // was: the dialog would otherwise take it to the chosen file's, which could then be neither
  // renamed nor removed while the program runs.
  dialog.Flags = OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_EXPLORER | OFN_NOCHANGEDIR;
  const TDialogPlacement placement(dialog.hwndOwner);
  if (!GetOpenFileNameW(&dialog)) {
    return false;
  }
  fileName_ = Utf8(file.data());
  return true;
}

void ShowMessage(const std::string& text) {
  // The system's MessageBoxW would sound where the sound scheme has a default sound.
  ShowSimpleBox(DialogOwner(), Utf16(text), ApplicationState().title);
}

bool ConfirmMessage(const std::string& text) {
  // The question icon has no sound of its own in the system's sound schemes.
  return MessageBoxW(DialogOwner(), Utf16(text).c_str(), ApplicationState().title.c_str(),
                     MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON1) == IDOK;
}
