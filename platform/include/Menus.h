#pragma once

#include <memory>
#include <string>

#include "Form.h"
#include "Object.h"

// A key that runs a command at once: a letter, with Ctrl.
struct TShortCut {
  char Key = 0;  // an upper-case letter, or 0 for none
  bool Ctrl = false;
};

// The menu that a form shows where the user asks for one (the right mouse button, the menu key,
// Shift+F10) anywhere in it; on Windows its entries stand in the form's window menu (Alt+Space)
// too. Each entry's shortcut runs it while the form is active.
class TPopupMenu : public TObject {
 public:
  explicit TPopupMenu(TForm& owner);
  ~TPopupMenu() override;
  TPopupMenu(const TPopupMenu&) = delete;
  TPopupMenu& operator=(const TPopupMenu&) = delete;

  // Adds an entry. OnClick runs as a button's does, only while the program runs no handler,
  // dialog or message box; an exception it raises is shown in the error box.
  void Add(const std::string& caption, TShortCut shortCut, TNotifyEvent onClick);

  class TImpl;

 private:
  std::unique_ptr<TImpl> impl_;
};
