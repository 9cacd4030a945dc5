#include "Form.h"

#include "ApplicationImpl.h"
#include "ControlImpl.h"
#include "MenuCommands.h"
#include "PixelDensity.h"
#include "WindowIcons.h"

namespace {

LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

class TFormImpl : public TControl::TImpl {
 public:
  explicit TFormImpl(TForm& form) : TImpl(nullptr), form_(form) {
    const HWND hwnd = CreateWindowExW(ExStyle(), FormClassName(), L"", Style(), CW_USEDEFAULT,
                                      CW_USEDEFAULT, 0, 0, ApplicationState().ApplicationWindow(),
                                      nullptr, GetModuleHandleW(nullptr), nullptr);
    Attach(hwnd);
    icons_.Apply(hwnd, Dpi());
  }
  // The window goes before its icons.
  ~TFormImpl() override { DestroyWindowNow(); }

  // At a new density the icons are loaded for its sizes.
  void ApplyIcons(UINT dpi) { icons_.Apply(Hwnd(), dpi); }

  TForm& Form() const { return form_; }

  // A form's left and top are those of its frame on the screen, its size that of its client
  // area at 96 dpi.
  RECT Bounds() const override {
    const RECT logical = TImpl::Bounds();
    RECT frame{};
    GetWindowRect(Hwnd(), &frame);
    return {frame.left, frame.top, frame.left + logical.right - logical.left,
            frame.top + logical.bottom - logical.top};
  }

  void SetBorderStyle(TBorderStyle borderStyle) {
    borderStyle_ = borderStyle;
    ApplyStyle();
  }
  void SetBorderIcons(const TBorderIcons& borderIcons) {
    borderIcons_ = borderIcons;
    ApplyStyle();
  }

  // Keeps the control that had the keyboard focus, so that it gets it back with the window.
  void NoteFocus() {
    const HWND focus = GetFocus();
    if (focus && IsChild(Hwnd(), focus)) {
      focus_ = focus;
    }
  }
  void RestoreFocus() {
    if (focus_ && IsWindow(focus_) && IsWindowEnabled(focus_) && IsWindowVisible(focus_)) {
      SetFocus(focus_);
    } else if (const HWND first = GetNextDlgTabItem(Hwnd(), nullptr, FALSE)) {
      SetFocus(first);
    }
  }

 protected:
  // The focus of an inactive form is the one it gives back when it is activated.
  void FocusChild(HWND child) override {
    if (GetActiveWindow() == Hwnd()) {
      ::SetFocus(child);
    } else {
      focus_ = child;
    }
  }
  void ApplyBounds() override {
    const RECT logical = TImpl::Bounds();
    const UINT dpi = Dpi();
    RECT frame{0, 0, Scaled(logical.right - logical.left), Scaled(logical.bottom - logical.top)};
    AdjustFrameForDensity(frame, Style(), ExStyle(), dpi);
    SetWindowPos(Hwnd(), nullptr, logical.left, logical.top, frame.right - frame.left,
                 frame.bottom - frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
    // Placed on a monitor of another density, the form takes that one's scale.
    if (Dpi() != dpi) {
      Rescale();
    }
  }

 private:
  DWORD Style() const {
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_CLIPCHILDREN;
    if (borderIcons_.count(biSystemMenu)) {
      style |= WS_SYSMENU;
    }
    if (borderIcons_.count(biMinimize)) {
      style |= WS_MINIMIZEBOX;
    }
    if (borderStyle_ == bsSizeable) {
      style |= WS_THICKFRAME;
      if (borderIcons_.count(biMaximize)) {
        style |= WS_MAXIMIZEBOX;
      }
    }
    return style;
  }
  static DWORD ExStyle() { return WS_EX_CONTROLPARENT; }

  void ApplyStyle() {
    const auto visible = static_cast<DWORD>(GetWindowLongPtrW(Hwnd(), GWL_STYLE)) & WS_VISIBLE;
    SetWindowLongPtrW(Hwnd(), GWL_STYLE, static_cast<LONG_PTR>(Style() | visible));
    SetWindowPos(Hwnd(), nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    ApplyBounds();
  }

  TForm& form_;
  TBorderStyle borderStyle_ = bsSizeable;
  TBorderIcons borderIcons_{biSystemMenu, biMinimize, biMaximize};
  HWND focus_ = nullptr;
  TWindowIcons icons_;
};

TFormImpl* FormOf(HWND hwnd) {
  return static_cast<TFormImpl*>(TControl::TImpl::FromHwnd(hwnd));
}

LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  TFormImpl* form = FormOf(hwnd);
  LRESULT result = 0;
  if (form && (HandleContainerMessage(hwnd, message, wParam, lParam, result) ||
               HandleMenuMessage(hwnd, message, wParam, lParam, result))) {
    return result;
  }
  switch (message) {
    case WM_CLOSE:
      if (form) {
        form->Form().Close();
      }
      return 0;
    case WM_ACTIVATE:
      if (form && LOWORD(wParam) == WA_INACTIVE) {
        form->NoteFocus();
      } else if (form && !HIWORD(wParam)) {
        form->RestoreFocus();
      }
      return 0;
    case WM_SYSCOMMAND:
      // The program is minimised as a whole, from its taskbar window, which hides its forms.
      if ((wParam & 0xFFF0) == SC_MINIMIZE && GetWindow(hwnd, GW_OWNER)) {
        SendMessageW(GetWindow(hwnd, GW_OWNER), WM_SYSCOMMAND, SC_MINIMIZE, 0);
        return 0;
      }
      break;
    case WM_DPICHANGED:
      if (form) {
        // The suggested place keeps the window under the pointer; its size follows the layout.
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        const RECT logical = form->TImpl::Bounds();
        form->TImpl::SetBounds(suggested->left, suggested->top, logical.right - logical.left,
                               logical.bottom - logical.top);
        form->Rescale();
        form->ApplyIcons(HIWORD(wParam));
      }
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

TFormImpl& FormImpl(const TForm& form) {
  return static_cast<TFormImpl&>(form.Impl());
}

}  // namespace

const wchar_t* FormClassName() {
  static const wchar_t* const name = RegisterWindowClass(L"QuillbrandForm", FormProc);
  return name;
}

TForm::TForm() : TWinControl(std::make_unique<TFormImpl>(*this)) {
  SetColor(clBtnFace);
}

TForm::~TForm() {
  ApplicationState().forms.Forget(this);
}

void TForm::SetBorderStyle(TBorderStyle borderStyle) {
  FormImpl(*this).SetBorderStyle(borderStyle);
}

void TForm::SetBorderIcons(const TBorderIcons& borderIcons) {
  FormImpl(*this).SetBorderIcons(borderIcons);
}

void TForm::SetColor(TColor color) {
  switch (color) {
    case clBtnFace:
      SetClassLongPtrW(Impl().Hwnd(), GCLP_HBRBACKGROUND,
                       reinterpret_cast<LONG_PTR>(GetSysColorBrush(COLOR_BTNFACE)));
      break;
  }
  InvalidateRect(Impl().Hwnd(), nullptr, TRUE);
}

void TForm::Show() {
  const HWND hwnd = Impl().Hwnd();
  if (Application->MainForm() == this) {
    ShowWindow(ApplicationState().ApplicationWindow(), SW_SHOWNOACTIVATE);
  }
  ShowWindow(hwnd, SW_SHOWNORMAL);
  SetForegroundWindow(hwnd);
  SetActiveWindow(hwnd);
  FormImpl(*this).RestoreFocus();
}

void TForm::Close() {
  if (Application->MainForm() == this) {
    Application->Terminate();
  } else {
    ShowWindow(Impl().Hwnd(), SW_HIDE);
  }
}
