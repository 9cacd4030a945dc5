#pragma once

#include <memory>
#include <string>

#include "Controls.h"

// The desktop's modal dialog for choosing a file to open.
class TOpenDialog : public TObject {
 public:
  // The dialog belongs to owner's window.
  explicit TOpenDialog(TWinControl& owner);
  ~TOpenDialog() override;
  TOpenDialog(const TOpenDialog&) = delete;
  TOpenDialog& operator=(const TOpenDialog&) = delete;

  // Pairs of a description and its patterns, all separated by "|", the patterns of one pair by
  // ";": "Text files (*.txt)|*.txt;*.text". The dialog shows each description as written and
  // starts with the first pair.
  void SetFilter(const std::string& filter);
  std::string Filter() const;

  // The full path chosen last, as the engine takes paths (on Linux the name's own bytes, which
  // need not be UTF-8); empty at first.
  std::string FileName() const;
  void SetFileName(const std::string& fileName);

  // The folder that the dialog opens in while it has no FileName to propose; empty at first,
  // when the system chooses.
  std::string InitialDir() const;
  void SetInitialDir(const std::string& initialDir);

  // Shows the dialog, proposing FileName, and waits. True when the user chose a name, which
  // need not be of an existing file; FileName is then its full path. False, with FileName
  // unchanged, when the user cancelled or the dialog failed.
  bool Execute();

 private:
  class TImpl;
  std::unique_ptr<TImpl> impl_;
  std::string filter_;
  std::string fileName_;
  std::string initialDir_;
};

// A modal box with text and an OK button, no icon and no sound, captioned with the application
// title. Enter, Esc, OK and the close box dismiss it.
void ShowMessage(const std::string& text);

// A modal box that asks: text, a question icon and the buttons OK, the default, and Cancel,
// captioned with the application title. True for OK (or Enter); Esc and the close box cancel.
bool ConfirmMessage(const std::string& text);
