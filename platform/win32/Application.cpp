#include "Application.h"

#include <windows.h>

#include <commctrl.h>

#include <stdexcept>

#include "ApplicationImpl.h"
#include "ControlImpl.h"
#include "ExceptionText.h"
#include "MenuCommands.h"
#include "PixelDensity.h"
#include "Text.h"
#include "Win32Internals.h"

class TApplication::TImpl : public TApplicationState {};

namespace {

TApplicationState* theState = nullptr;
TApplication theApplication;

HWND MainFormWindow() {
  TForm* mainForm = Application->MainForm();
  return mainForm ? Win32Window(*mainForm) : nullptr;
}

void ActivateProgram(HWND applicationWindow) {
  HWND target = MainFormWindow();
  if (target && !IsWindowEnabled(target)) {
    target = GetLastActivePopup(target);
  }
  if (target && target != applicationWindow && IsWindowEnabled(target) && IsWindowVisible(target)) {
    SetForegroundWindow(target);
    SetActiveWindow(target);
  }
}

// Whether window belongs to the application window, owned by it or by one of its own.
bool OwnedBy(HWND window, HWND applicationWindow) {
  for (HWND owner = GetWindow(window, GW_OWNER); owner; owner = GetWindow(owner, GW_OWNER)) {
    if (owner == applicationWindow) {
      return true;
    }
  }
  return false;
}

BOOL CALLBACK NoteShownWindow(HWND window, LPARAM shown) {
  if (IsWindowVisible(window) && OwnedBy(window, theState->applicationWindow)) {
    reinterpret_cast<std::vector<HWND>*>(shown)->push_back(window);
  }
  return TRUE;
}

LRESULT CALLBACK ApplicationProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      // Closing the program from the taskbar closes its main form.
      if (TForm* mainForm = Application->MainForm()) {
        mainForm->Close();
      }
      return 0;
    case WM_SYSCOMMAND:
      // Minimised as a whole, the program hides its forms and the boxes and dialogs that they
      // own, which the system would leave on the screen, and shows them again when restored.
      if ((wParam & 0xFFF0) == SC_MINIMIZE) {
        std::vector<HWND> shown;
        EnumThreadWindows(GetCurrentThreadId(), NoteShownWindow, reinterpret_cast<LPARAM>(&shown));
        for (const HWND window : shown) {
          ShowWindow(window, SW_HIDE);
          theState->hiddenByMinimise.push_back(window);
        }
      } else if ((wParam & 0xFFF0) == SC_RESTORE) {
        const LRESULT result = DefWindowProcW(hwnd, message, wParam, lParam);
        // From the bottom up, so that a box comes back above the form that owns it.
        const std::vector<HWND>& hidden = theState->hiddenByMinimise;
        for (auto window = hidden.rbegin(); window != hidden.rend(); ++window) {
          if (IsWindow(*window)) {
            ShowWindow(*window, SW_SHOWNA);
          }
        }
        theState->hiddenByMinimise.clear();
        ActivateProgram(hwnd);
        return result;
      }
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_DPICHANGED:
      theState->icons.Apply(hwnd, HIWORD(wParam));
      return 0;
    case WM_SETFOCUS:
      // Activated from the taskbar: the form takes over, or the box it waits for.
      ActivateProgram(hwnd);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

TApplication* Application = &theApplication;

const wchar_t* ApplicationClassName() {
  static const wchar_t* const name = RegisterWindowClass(L"QuillbrandApplication", ApplicationProc);
  return name;
}

TApplicationState& ApplicationState() {
  return *theState;
}

TApplicationState::~TApplicationState() {
  End();
}

HWND TApplicationState::ApplicationWindow() {
  if (!applicationWindow) {
    // No size and in the middle of the screen: only its taskbar button shows.
    applicationWindow =
        CreateWindowExW(0, ApplicationClassName(), title.c_str(),
                        WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPSIBLINGS,
                        GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0,
                        nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    icons.Apply(applicationWindow, DensityOf(applicationWindow));
  }
  return applicationWindow;
}

void TApplicationState::End() {
  forms.DestroyAll();
  if (applicationWindow) {
    DestroyWindow(applicationWindow);
    applicationWindow = nullptr;
  }
  icons.Release();
}

TApplication::TApplication() : impl_(std::make_unique<TImpl>()) {
  theState = impl_.get();
}

TApplication::~TApplication() = default;

void TApplication::Initialize() {
  BecomeDensityAware();
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  impl_->terminated = false;
}

void TApplication::SetTitle(const std::string& title) {
  impl_->title = Utf16(title);
  if (impl_->applicationWindow) {
    SetWindowTextW(impl_->applicationWindow, impl_->title.c_str());
  }
}

std::string TApplication::Title() const {
  return Utf8(impl_->title);
}

TForm* TApplication::MainForm() const {
  return impl_->forms.Main();
}

void TApplication::AdoptForm(TForm* form) {
  impl_->forms.Adopt(form);
}

void TApplication::Run() {
  if (TForm* mainForm = MainForm()) {
    mainForm->Show();
    while (!impl_->terminated) {
      MSG message{};
      if (GetMessageW(&message, nullptr, 0, 0) <= 0) {
        impl_->terminated = true;
        break;
      }
      if (!DialogKeys(message)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
  }
  impl_->End();
}

void TApplication::ProcessMessages() {
  MSG message{};
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      impl_->terminated = true;
      PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    if (!DialogKeys(message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

void TApplication::Terminate() {
  impl_->terminated = true;
  // Wakes the message loop, which then ends.
  if (impl_->applicationWindow) {
    PostMessageW(impl_->applicationWindow, WM_NULL, 0, 0);
  }
}

bool TApplication::Terminated() const {
  return impl_->terminated;
}

void TApplication::ShowException(const std::exception& error) {
  const std::wstring text = Utf16(ExceptionText(error));
  MessageBoxW(DialogOwner(), text.c_str(), impl_->title.c_str(), MB_OK | MB_ICONSTOP);
}

void RunHandler(const TNotifyEvent& handler, TObject* sender) {
  if (!handler) {
    return;
  }
  // Counted until the error box too is closed: nothing may be dropped while a handler runs.
  struct TRunning {
    TRunning() { ++ApplicationState().handlersRunning; }
    ~TRunning() { --ApplicationState().handlersRunning; }
    TRunning(const TRunning&) = delete;
    TRunning& operator=(const TRunning&) = delete;
  } running;
  try {
    handler(sender);
  } catch (const std::exception& error) {
    Application->ShowException(error);
  } catch (...) {
    Application->ShowException(std::runtime_error("Unknown error"));
  }
}

HWND DialogOwner() {
  const HWND active = GetActiveWindow();
  if (active && TControl::TImpl::FromHwnd(active)) {
    return active;
  }
  if (const HWND mainForm = MainFormWindow()) {
    return mainForm;
  }
  return theState->applicationWindow;
}

bool DialogKeys(MSG& message) {
  const HWND root = message.hwnd ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
  if (!root || !TControl::TImpl::FromHwnd(root)) {
    return false;
  }
  if (MenuShortCut(root, message)) {
    return true;
  }
  // Enter presses the button that has the focus. The dialog keys alone would send it to a
  // dialog's default button, which a form does not have.
  if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN &&
      TControl::TImpl::FromHwnd(message.hwnd) && IsWindowEnabled(message.hwnd) &&
      (SendMessageW(message.hwnd, WM_GETDLGCODE, 0, 0) & DLGC_BUTTON) != 0) {
    SendMessageW(message.hwnd, BM_CLICK, 0, 0);
    return true;
  }
  return IsDialogMessageW(root, &message) != FALSE;
}

HWND Win32ApplicationWindow() {
  return theState->ApplicationWindow();
}

void EndApplication() {
  theState->End();
}
