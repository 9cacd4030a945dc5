#include "Menus.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "ApplicationImpl.h"
#include "ControlImpl.h"
#include "MenuCommands.h"
#include "Text.h"

namespace {

// The entries' commands, below the system's own (from 0xF000), their low four bits clear as the
// window menu wants them.
constexpr UINT firstCommand = 0x0100;

}  // namespace

class TPopupMenu::TImpl {
 public:
  struct TItem {
    std::wstring caption;  // with its shortcut after a tab
    TShortCut shortCut;
    TNotifyEvent onClick;
    UINT command;
  };

  TImpl(TPopupMenu& owner, HWND form) : owner_(owner), form_(form) { All().push_back(this); }
  ~TImpl() {
    auto& all = All();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
    if (IsWindow(form_)) {
      GetSystemMenu(form_, TRUE);  // the system's own menu again
    }
  }
  TImpl(const TImpl&) = delete;
  TImpl& operator=(const TImpl&) = delete;

  static std::vector<TImpl*>& All() {
    static std::vector<TImpl*> all;
    return all;
  }
  static TImpl* Of(HWND form) {
    for (TImpl* menu : All()) {
      if (menu->form_ == form) {
        return menu;
      }
    }
    return nullptr;
  }

  void Add(const std::string& caption, TShortCut shortCut, TNotifyEvent onClick) {
    std::wstring text = Utf16(caption);
    if (shortCut.Key) {
      text += shortCut.Ctrl ? L"\tCtrl+" : L"\t";
      text.push_back(static_cast<wchar_t>(shortCut.Key));
    }
    const auto command = static_cast<UINT>(firstCommand + 0x10 * items_.size());
    items_.push_back({text, shortCut, std::move(onClick), command});
    if (const HMENU system = GetSystemMenu(form_, FALSE)) {
      if (items_.size() == 1) {
        AppendMenuW(system, MF_SEPARATOR, 0, nullptr);
      }
      AppendMenuW(system, MF_STRING, command, text.c_str());
    }
  }

  // Shows the menu at a point of the screen, or below the focus for the keyboard, and runs the
  // entry chosen.
  void Show(LPARAM at) {
    if (!Takes()) {
      return;
    }
    POINT point{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
    if (at == -1) {
      RECT place{};
      const HWND focus = GetFocus();
      GetWindowRect(focus && IsChild(form_, focus) ? focus : form_, &place);
      point = {place.left + 4, place.bottom};
    }
    const HMENU menu = CreatePopupMenu();
    for (const TItem& item : items_) {
      AppendMenuW(menu, MF_STRING, item.command, item.caption.c_str());
    }
    const auto chosen = static_cast<UINT>(TrackPopupMenu(
        menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, point.x, point.y, 0, form_, nullptr));
    DestroyMenu(menu);
    Run(chosen);
  }

  // Runs the entry of command; false where none has it.
  bool Run(UINT command) {
    for (const TItem& item : items_) {
      if (item.command == command) {
        if (Takes()) {
          RunHandler(item.onClick, &owner_);
        }
        return true;
      }
    }
    return false;
  }

  bool RunShortCut(WPARAM key) {
    const bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    const bool otherModifier =
        (GetKeyState(VK_MENU) & 0x8000) != 0 || (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    for (const TItem& item : items_) {
      if (item.shortCut.Key && static_cast<WPARAM>(item.shortCut.Key) == key &&
          item.shortCut.Ctrl == ctrl && !otherModifier) {
        return Run(item.command);
      }
    }
    return false;
  }

 private:
  // As a click on a button: never inside another handler (the save processes messages) or while
  // a dialog or box waits, which disables the form.
  bool Takes() const {
    return ApplicationState().handlersRunning == 0 && IsWindowEnabled(form_) &&
           IsWindowVisible(form_);
  }

  TPopupMenu& owner_;
  HWND form_;
  std::vector<TItem> items_;
};

TPopupMenu::TPopupMenu(TForm& owner) : impl_(std::make_unique<TImpl>(*this, owner.Impl().Hwnd())) {}

TPopupMenu::~TPopupMenu() = default;

void TPopupMenu::Add(const std::string& caption, TShortCut shortCut, TNotifyEvent onClick) {
  impl_->Add(caption, shortCut, std::move(onClick));
}

bool HandleMenuMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  TPopupMenu::TImpl* menu = TPopupMenu::TImpl::Of(hwnd);
  if (!menu) {
    return false;
  }
  // Over the title bar the window menu comes up, as the system shows it.
  if (message == WM_CONTEXTMENU &&
      (lParam == -1 || DefWindowProcW(hwnd, WM_NCHITTEST, 0, lParam) == HTCLIENT)) {
    menu->Show(lParam);
    result = 0;
    return true;
  }
  if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) < 0xF000 &&
      menu->Run(static_cast<UINT>(wParam & 0xFFF0))) {
    result = 0;
    return true;
  }
  return false;
}

bool MenuShortCut(HWND root, const MSG& message) {
  if (message.message != WM_KEYDOWN) {
    return false;
  }
  TPopupMenu::TImpl* menu = TPopupMenu::TImpl::Of(root);
  return menu && menu->RunShortCut(message.wParam);
}
