#include "Controls.h"

#include <algorithm>

#include "ApplicationImpl.h"
#include "ControlImpl.h"
#include "DropTarget.h"
#include "Fonts.h"
#include "PixelDensity.h"
#include "Text.h"
#include "Win32Internals.h"

namespace {

const wchar_t* const controlProperty = L"Quillbrand.Control";

// Control identifiers start above IDOK and IDCANCEL, which the dialog keys send.
int NextControlId() {
  static int next = 100;
  return next++;
}

LRESULT CALLBACK ContainerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (HandleContainerMessage(hwnd, message, wParam, lParam, result)) {
    return result;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

HWND Win32Window(const TControl& control) {
  return control.Impl().Hwnd();
}

RECT Win32ShownRect(const TControl& control) {
  return control.Impl().ShownRect();
}

HFONT Win32Font(const TControl& control) {
  return control.Impl().ShownFont();
}

const wchar_t* RegisterWindowClass(const wchar_t* name, WNDPROC procedure) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  windowClass.lpszClassName = name;
  RegisterClassExW(&windowClass);
  return name;
}

const wchar_t* ContainerClassName() {
  static const wchar_t* const name = RegisterWindowClass(L"QuillbrandContainer", ContainerProc);
  return name;
}

bool HandleContainerMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                            LRESULT& result) {
  switch (message) {
    case WM_PAINT:
      if (const TControl::TImpl* control = TControl::TImpl::FromHwnd(hwnd)) {
        PAINTSTRUCT paint{};
        const HDC dc = BeginPaint(hwnd, &paint);
        control->PaintWindowlessChildren(dc);
        EndPaint(hwnd, &paint);
        result = 0;
        return true;
      }
      return false;
    case WM_COMMAND:
      if (TControl::TImpl* control = TControl::TImpl::FromHwnd(reinterpret_cast<HWND>(lParam))) {
        control->Command(HIWORD(wParam));
        result = 0;
        return true;
      }
      return false;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      const HDC dc = reinterpret_cast<HDC>(wParam);
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      result = reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
      return true;
    }
    default:
      return false;
  }
}

TControl::TImpl::TImpl(TImpl* parent) : parent_(parent) {
  if (parent_) {
    parent_->children_.push_back(this);
  }
}

TControl::TImpl::~TImpl() {
  for (TImpl* child : children_) {
    child->parent_ = nullptr;
  }
  if (parent_) {
    auto& siblings = parent_->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  DestroyWindowNow();
  if (hfont_) {
    DeleteObject(hfont_);
  }
}

void TControl::TImpl::DestroyWindowNow() {
  if (hwnd_ && IsWindow(hwnd_)) {
    RemovePropW(hwnd_, controlProperty);
    DestroyWindow(hwnd_);
  }
  hwnd_ = nullptr;
}

TControl::TImpl* TControl::TImpl::FromHwnd(HWND hwnd) {
  return hwnd ? static_cast<TImpl*>(GetPropW(hwnd, controlProperty)) : nullptr;
}

void TControl::TImpl::Attach(HWND hwnd) {
  hwnd_ = hwnd;
  SetPropW(hwnd_, controlProperty, this);
  if (parent_) {
    parent_->ReorderChildren();
  }
  Rescale();
}

void TControl::TImpl::AttachWindowless() {
  windowless_ = true;
  Rescale();
}

HWND TControl::TImpl::ShowingWindow() const {
  return hwnd_ ? GetParent(hwnd_) : parent_ ? parent_->Container() : nullptr;
}

RECT TControl::TImpl::ShownRect() const {
  RECT rect{};
  GetWindowRect(hwnd_, &rect);
  MapWindowPoints(nullptr, GetParent(hwnd_), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

void TControl::TImpl::Invalidate() const {
  if (const HWND window = windowless_ ? ShowingWindow() : hwnd_) {
    const RECT rect = windowless_ ? ShownRect() : RECT{0, 0, 0, 0};
    InvalidateRect(window, windowless_ ? &rect : nullptr, TRUE);
  }
}

void TControl::TImpl::PaintWindowlessChildren(HDC dc) const {
  for (const TImpl* child : children_) {
    if (child->windowless_) {
      child->Paint(dc);
    }
  }
}

UINT TControl::TImpl::Dpi() const {
  if (windowless_) {
    return parent_ ? parent_->Dpi() : USER_DEFAULT_SCREEN_DPI;
  }
  const UINT dpi = hwnd_ ? DensityOf(hwnd_) : 0;
  return dpi == 0 ? USER_DEFAULT_SCREEN_DPI : dpi;
}

void TControl::TImpl::SetBounds(int left, int top, int width, int height) {
  bounds_ = {left, top, left + width, top + height};
  ApplyBounds();
}

void TControl::TImpl::ApplyBounds() {
  SetWindowPos(hwnd_, nullptr, Scaled(bounds_.left), Scaled(bounds_.top),
               Scaled(bounds_.right - bounds_.left), Scaled(bounds_.bottom - bounds_.top),
               SWP_NOZORDER | SWP_NOACTIVATE);
}

void TControl::TImpl::SetCaption(const std::wstring& caption) {
  caption_ = caption;
  if (hwnd_) {
    SetWindowTextW(hwnd_, caption_.c_str());
  }
  FitToText();
}

void TControl::TImpl::SetEnabled(bool enabled) {
  enabled_ = enabled;
  if (windowless_) {
    Invalidate();
    return;
  }
  const HWND root = GetAncestor(hwnd_, GA_ROOT);
  const HWND focus = GetFocus();
  EnableWindow(hwnd_, enabled);
  const auto takesFocus = [](HWND hwnd) {
    return (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_TABSTOP) != 0;
  };
  if (!enabled && focus == hwnd_) {
    // The keyboard focus goes on to the next control, as in a dialog, not into nowhere.
    const HWND next = GetNextDlgTabItem(root, hwnd_, FALSE);
    SetFocus(next && next != hwnd_ ? next : root);
  } else if (enabled && GetActiveWindow() == root && takesFocus(hwnd_) && IsWindowVisible(hwnd_) &&
             (!focus || focus == root || (IsChild(root, focus) && !takesFocus(focus)))) {
    // Nor does it stay with the form or a group box once a control can take it again.
    SetFocus(hwnd_);
  }
}

void TControl::TImpl::Focus() {
  if (windowless_ || !hwnd_ || !IsWindowEnabled(hwnd_)) {
    return;
  }
  TImpl* root = this;
  while (root->parent_) {
    root = root->parent_;
  }
  root->FocusChild(hwnd_);
}

void TControl::TImpl::SetFont(const TFont& font) {
  font_ = font;
  Rescale();
}

void TControl::TImpl::SetTabOrder(int tabOrder) {
  tabOrder_ = tabOrder;
  if (parent_) {
    parent_->ReorderChildren();
  }
}

// The dialog keys walk the windows in their z-order, so the tab order is the z-order.
void TControl::TImpl::ReorderChildren() {
  std::vector<TImpl*> ordered = children_;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const TImpl* a, const TImpl* b) { return a->tabOrder_ < b->tabOrder_; });
  HWND after = HWND_TOP;
  for (const TImpl* child : ordered) {
    if (child->hwnd_) {
      SetWindowPos(child->hwnd_, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      after = child->hwnd_;
    }
  }
  ChildrenReordered();
}

HFONT TControl::TImpl::EffectiveFont() const {
  for (const TImpl* control = this; control; control = control->parent_) {
    if (control->hfont_) {
      return control->hfont_;
    }
  }
  return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

void TControl::TImpl::RebuildFont() {
  if (!font_) {
    return;
  }
  if (hfont_) {
    DeleteObject(hfont_);
  }
  hfont_ = CreateControlFont(*font_, Scaled(font_->Height));
}

void TControl::TImpl::ApplyFont(HFONT font) {
  SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void TControl::TImpl::Rescale() {
  if (!hwnd_ && !windowless_) {
    return;
  }
  RebuildFont();
  ApplyFont(EffectiveFont());
  ApplyBounds();
  FitToText();
  for (TImpl* child : children_) {
    child->Rescale();
  }
}

TControl::TControl(std::unique_ptr<TImpl> impl) : impl_(std::move(impl)) {}

TControl::~TControl() = default;

void TControl::SetBounds(int left, int top, int width, int height) {
  impl_->SetBounds(left, top, width, height);
}

int TControl::Left() const {
  return impl_->Bounds().left;
}

int TControl::Top() const {
  return impl_->Bounds().top;
}

int TControl::Width() const {
  return impl_->Bounds().right - impl_->Bounds().left;
}

int TControl::Height() const {
  return impl_->Bounds().bottom - impl_->Bounds().top;
}

void TControl::SetCaption(const std::string& caption) {
  impl_->SetCaption(Utf16(caption));
}

std::string TControl::Caption() const {
  return Utf8(impl_->Caption());
}

void TControl::SetEnabled(bool enabled) {
  impl_->SetEnabled(enabled);
}

bool TControl::Enabled() const {
  return impl_->Enabled();
}

void TControl::SetFont(const TFont& font) {
  impl_->SetFont(font);
}

void TWinControl::SetTabOrder(int tabOrder) {
  Impl().SetTabOrder(tabOrder);
}

int TWinControl::TabOrder() const {
  return Impl().TabOrder();
}

void TWinControl::SetFocus() {
  Impl().Focus();
}

namespace {

HWND CreateChild(const wchar_t* className, DWORD style, DWORD exStyle, TWinControl& parent,
                 int id = 0) {
  return CreateWindowExW(exStyle, className, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style,
                         0, 0, 0, 0, parent.Impl().Container(),
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         GetModuleHandleW(nullptr), nullptr);
}

class TButtonImpl : public TControl::TImpl {
 public:
  TButtonImpl(TWinControl& parent, TButton& owner) : TImpl(&parent.Impl()), owner_(owner) {
    Attach(
        CreateChild(L"BUTTON", BS_PUSHBUTTON | BS_NOTIFY | WS_TABSTOP, 0, parent, NextControlId()));
    AcceptFileDrops(Hwnd(), owner);
  }

  void Command(WORD code) override {
    switch (code) {
      case BN_CLICKED:
        RunHandler(owner_.OnClick, &owner_);
        break;
      // The button with the focus is the one Enter presses, and looks so.
      case BN_SETFOCUS:
        SetDefaultLook(true);
        break;
      case BN_KILLFOCUS:
        SetDefaultLook(false);
        break;
      default:
        break;
    }
  }

 private:
  void SetDefaultLook(bool isDefault) {
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(Hwnd(), GWL_STYLE));
    const DWORD type = isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
    SendMessageW(Hwnd(), BM_SETSTYLE, (style & 0xFFFF & ~static_cast<DWORD>(BS_TYPEMASK)) | type,
                 TRUE);
  }

  TButton& owner_;
};

// A window of its own that holds the controls placed in the group, with the system's group
// frame drawn below them.
class TGroupBoxImpl : public TControl::TImpl {
 public:
  explicit TGroupBoxImpl(TWinControl& parent) : TImpl(&parent.Impl()) {
    // Not clipping its children: the frame, a child too, leaves its inside to this background.
    const HWND container = CreateChild(ContainerClassName(), 0, WS_EX_CONTROLPARENT, parent);
    frame_ =
        CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | BS_GROUPBOX, 0,
                        0, 0, 0, container, nullptr, GetModuleHandleW(nullptr), nullptr);
    Attach(container);
  }

  void SetCaption(const std::wstring& caption) override {
    TImpl::SetCaption(caption);
    SetWindowTextW(frame_, caption.c_str());
  }

 protected:
  void ApplyBounds() override {
    TImpl::ApplyBounds();
    RECT client{};
    GetClientRect(Hwnd(), &client);
    SetWindowPos(frame_, HWND_BOTTOM, 0, 0, client.right, client.bottom, SWP_NOACTIVATE);
  }
  void ApplyFont(HFONT font) override {
    TImpl::ApplyFont(font);
    SendMessageW(frame_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
  void ChildrenReordered() override {
    SetWindowPos(frame_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }

 private:
  HWND frame_ = nullptr;
};

// A label has no window of its own, as in the class library of the design: its parent paints
// it. A change only marks its place for painting, so the new text shows when the message loop
// next runs, never at once.
class TLabelImpl : public TControl::TImpl {
 public:
  explicit TLabelImpl(TWinControl& parent) : TImpl(&parent.Impl()) { AttachWindowless(); }
  ~TLabelImpl() override { Invalidate(); }

  void SetCaption(const std::wstring& caption) override {
    if (caption != Caption()) {
      TImpl::SetCaption(caption);
      Invalidate();
    }
  }
  void SetAutoSize(bool autoSize) {
    autoSize_ = autoSize;
    FitToText();
  }
  bool AutoSize() const { return autoSize_; }

  RECT ShownRect() const override { return shown_; }

 protected:
  void Paint(HDC dc) const override {
    RECT rect = shown_;
    if (!RectVisible(dc, &rect)) {
      return;
    }
    const HGDIOBJ previous = SelectObject(dc, ShownFont());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(Enabled() ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
    const std::wstring caption = Caption();
    DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &rect,
              DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX | DT_EXPANDTABS);
    SelectObject(dc, previous);
  }
  void ApplyFont(HFONT) override { Invalidate(); }
  // One line of the caption in the label's font, measured at the current density; the bounds
  // at 96 dpi follow from it.
  void FitToText() override {
    if (!autoSize_) {
      return;
    }
    const HWND window = ShowingWindow();
    const HDC dc = GetDC(window);
    const HGDIOBJ previous = SelectObject(dc, ShownFont());
    SIZE extent{};
    GetTextExtentPoint32W(dc, Caption().c_str(), static_cast<int>(Caption().size()), &extent);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, previous);
    ReleaseDC(window, dc);
    measured_ = {extent.cx, metrics.tmHeight};
    const RECT bounds = Bounds();
    const int dpi = static_cast<int>(Dpi());
    SetBounds(bounds.left, bounds.top, MulDiv(measured_.cx, 96, dpi),
              MulDiv(measured_.cy, 96, dpi));
  }
  void ApplyBounds() override {
    const RECT bounds = Bounds();
    const int left = Scaled(bounds.left);
    const int top = Scaled(bounds.top);
    const RECT place = autoSize_ ? RECT{left, top, left + measured_.cx, top + measured_.cy}
                                 : RECT{left, top, Scaled(bounds.right), Scaled(bounds.bottom)};
    if (!EqualRect(&place, &shown_)) {
      Invalidate();
      shown_ = place;
      Invalidate();
    }
  }

 private:
  bool autoSize_ = false;
  SIZE measured_{0, 0};
  RECT shown_{0, 0, 0, 0};
};

}  // namespace

TButton::TButton(TWinControl& parent) : TWinControl(std::make_unique<TButtonImpl>(parent, *this)) {}

TGroupBox::TGroupBox(TWinControl& parent) : TWinControl(std::make_unique<TGroupBoxImpl>(parent)) {}

TLabel::TLabel(TWinControl& parent) : TControl(std::make_unique<TLabelImpl>(parent)) {}

void TLabel::SetAutoSize(bool autoSize) {
  static_cast<TLabelImpl&>(Impl()).SetAutoSize(autoSize);
}

bool TLabel::AutoSize() const {
  return static_cast<TLabelImpl&>(Impl()).AutoSize();
}

// The label has no window of its own for assistive technology to watch: Windows' screen readers
// read its text off the screen, as that of every windowless label.
void TLabel::SetStatusLine(bool) {}
