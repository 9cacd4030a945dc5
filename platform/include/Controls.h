#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Graphics.h"
#include "Object.h"

class TWinControl;

// A visible element of a form. Positions and sizes are pixels at 96 dpi; the platform scales
// them, and fonts, to the screen's density.
class TControl : public TObject {
 public:
  class TImpl;  // the toolkit's side of a control, defined by each implementation of the layer

  ~TControl() override;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  // Places the control, relative to the top-left corner of its parent.
  void SetBounds(int left, int top, int width, int height);
  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;

  // The control's text: a button's label, a group box's title, a label's line, a form's title.
  void SetCaption(const std::string& caption);
  std::string Caption() const;

  // A disabled control is drawn so and takes no input. Disabled while it has the keyboard
  // focus, it passes the focus on to the next control that takes it; where none does, the
  // first control of the shown window that is enabled again and takes the focus gets it.
  void SetEnabled(bool enabled);
  bool Enabled() const;

  // The font of the control and of those of its children that have no font of their own.
  void SetFont(const TFont& font);

  // For the layer's implementation only.
  TImpl& Impl() const { return *impl_; }

 protected:
  explicit TControl(std::unique_ptr<TImpl> impl);

 private:
  std::unique_ptr<TImpl> impl_;
};

// A control that can hold other controls and has a place in the keyboard's tab order.
class TWinControl : public TControl {
 public:
  // The place among the siblings in the tab order, 0 first; ties keep the order of creation.
  void SetTabOrder(int tabOrder);
  int TabOrder() const;

  // Gives the control the keyboard focus where it is enabled; in a window that is not active,
  // the control gets the focus when the window is activated.
  void SetFocus();

 protected:
  using TControl::TControl;
};

// A handler of a file dropped onto a control; FileName is the file's full path as the engine
// takes paths (on Linux the name's own bytes, which need not be UTF-8).
using TDropFileEvent = std::function<void(TObject* Sender, const std::string& FileName)>;

// A push button; the keyboard presses it with Space, or Enter while it has the focus.
class TButton : public TWinControl {
 public:
  explicit TButton(TWinControl& parent);

  // Runs when the button is pressed. An exception it raises is shown in the application's error
  // box and goes no further.
  TNotifyEvent OnClick;
  // Runs, once the drop is over, when one file that is not a folder is dropped onto the button
  // while it is enabled and the program runs no handler, dialog or message box; every other
  // drag shows the no-drop cursor and changes nothing. Exceptions end as those of OnClick.
  TDropFileEvent OnDropFile;
};

// A frame with a title around other controls, which are placed relative to its top-left corner.
class TGroupBox : public TWinControl {
 public:
  explicit TGroupBox(TWinControl& parent);
};

// One line of text that takes no focus. A changed text shows when the message loop next runs.
class TLabel : public TControl {
 public:
  explicit TLabel(TWinControl& parent);

  // While on, the label takes the size of one line of its caption whenever the caption or the
  // font changes, keeping its left and top. Off at first.
  void SetAutoSize(bool autoSize);
  bool AutoSize() const;

  // Makes the label a window's status line, off at first: screen readers take it for a status
  // bar and read out each new caption.
  void SetStatusLine(bool statusLine);
};
