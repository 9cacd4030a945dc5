#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "Controls.h"

// The Win32 side of a control: its window, its place in the tree of controls and in the tab
// order, and its bounds and font in pixels at 96 dpi, which it scales to its monitor's density.
class TControl::TImpl {
 public:
  explicit TImpl(TImpl* parent);
  virtual ~TImpl();
  TImpl(const TImpl&) = delete;
  TImpl& operator=(const TImpl&) = delete;

  // The control's own window, and the one its children are placed in.
  HWND Hwnd() const { return hwnd_; }
  virtual HWND Container() const { return hwnd_; }
  TImpl* Parent() const { return parent_; }
  // The control of one of the layer's windows, or null.
  static TImpl* FromHwnd(HWND hwnd);

  // Left, top, right and bottom at 96 dpi, relative to the parent.
  virtual RECT Bounds() const { return bounds_; }
  void SetBounds(int left, int top, int width, int height);
  virtual void SetCaption(const std::wstring& caption);
  std::wstring Caption() const { return caption_; }
  void SetEnabled(bool enabled);
  bool Enabled() const { return enabled_; }
  void SetFont(const TFont& font);

  void SetTabOrder(int tabOrder);
  int TabOrder() const { return tabOrder_; }
  // Gives the control's window the keyboard focus, or, where its form is not active, keeps it
  // for the form's activation.
  void Focus();

  // The pixel density of the monitor the control's window is on.
  UINT Dpi() const;
  int Scaled(int pixelsAt96Dpi) const { return MulDiv(pixelsAt96Dpi, static_cast<int>(Dpi()), 96); }
  // Places the window and sets the fonts anew for the current density, the children too.
  void Rescale();

  // A WM_COMMAND notification that the control sent to its parent.
  virtual void Command(WORD) {}

  // Where the control shows in the client area of its parent's window, in pixels, and the font
  // of its text.
  virtual RECT ShownRect() const;
  HFONT ShownFont() const { return EffectiveFont(); }
  // Paints the children that have no window of their own into dc, of this control's window.
  void PaintWindowlessChildren(HDC dc) const;

 protected:
  // Takes the window the derived class created for this control.
  void Attach(HWND hwnd);
  // Makes the control one without a window, which its parent paints.
  void AttachWindowless();
  bool Windowless() const { return windowless_; }
  // The window that shows a windowless control: the container of its parent.
  HWND ShowingWindow() const;
  // Paints a windowless control; the font and colours are for the caller to set.
  virtual void Paint(HDC) const {}
  // Asks for the control's place to be painted again when the message loop next runs.
  virtual void Invalidate() const;
  // Places the window for bounds_ at the current density.
  virtual void ApplyBounds();
  virtual void ApplyFont(HFONT font);
  virtual void FitToText() {}
  virtual void ChildrenReordered() {}
  // The root of a tree of controls gives child, a window in it, the focus.
  virtual void FocusChild(HWND child) { ::SetFocus(child); }
  HFONT EffectiveFont() const;
  void DestroyWindowNow();

 private:
  void RebuildFont();
  void ReorderChildren();

  HWND hwnd_ = nullptr;
  bool windowless_ = false;
  TImpl* parent_;
  std::vector<TImpl*> children_;  // in the order of creation
  RECT bounds_{0, 0, 0, 0};
  std::wstring caption_;
  bool enabled_ = true;
  std::optional<TFont> font_;
  HFONT hfont_ = nullptr;  // font_ at the current density
  int tabOrder_ = 0;
};

// Window classes of the layer, registered on first use.
const wchar_t* FormClassName();
const wchar_t* ContainerClassName();
// Registers a window class with the button-face background and gives its name.
const wchar_t* RegisterWindowClass(const wchar_t* name, WNDPROC procedure);
const wchar_t* ApplicationClassName();

// What every window of the layer that holds controls does with its children's messages: clicks
// go to their control, static texts take the window's background.
bool HandleContainerMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
