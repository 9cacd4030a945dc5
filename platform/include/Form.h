#pragma once

#include <set>

#include "Controls.h"

enum TBorderStyle {
  bsSizeable,  // a frame that the user can resize
  bsSingle,    // a fixed frame
};

enum TBorderIcon {
  biSystemMenu,  // the window menu and the close box
  biMinimize,
  biMaximize,  // shown only with a sizeable frame
};
using TBorderIcons = std::set<TBorderIcon>;

// A top-level window. For a form, SetBounds places the top-left corner of the frame on the
// screen, in the screen's own pixels whatever its scale, and sets the size of the client area,
// the window without its frame; Width and Height read the same, and Left and Top the same where
// the screen is not scaled. Every form shows the program's icon (see TApplication::Initialize).
class TForm : public TWinControl {
 public:
  TForm();
  ~TForm() override;

  void SetBorderStyle(TBorderStyle borderStyle);         // bsSizeable at first
  void SetBorderIcons(const TBorderIcons& borderIcons);  // all three at first
  void SetColor(TColor color);                           // the background; clBtnFace at first

  // Shows the window, with the focus on the first control in the tab order that takes it.
  void Show();
  // Closing the main form, here or by the user, terminates the application (TApplication);
  // closing another form hides it.
  void Close();
};
