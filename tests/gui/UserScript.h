#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>
#include <string>
#include <vector>

class QFileDialog;

// A message box as the user saw it.
struct TBoxSeen {
  std::string Title;
  std::string Text;
  QMessageBox::Icon Icon;
  std::vector<std::string> Buttons;
  std::string DefaultButton;
  std::string EscapeButton;
  std::string Status;   // the window's status line while the box was up
  int ButtonOffCentre;  // pixels from the middle of the first button to that of the box
  bool ButtonHasIcon;
};

// Plays the user's part in the modal dialogs and boxes that the program shows: each one that
// comes up takes the next step, in order. A dialog without a step is a failure and is closed.
class TUserScript {
 public:
  TUserScript();
  ~TUserScript();

  // An open dialog: types path into its file name box and presses Enter.
  void ChooseFile(const std::string& path);
  // An open dialog: looks at it, then double-clicks name in the list of the folder that it shows.
  void PickFile(const std::string& name, std::function<void(QFileDialog&)> look = nullptr);
  // An open dialog: looks at it, then takes the file it proposes as it stands (Enter).
  void AcceptFile(std::function<void(QFileDialog&)> look = nullptr);
  // An open dialog: looks at it, then cancels it.
  void CancelFile(std::function<void(QFileDialog&)> look = nullptr);
  // A message box: notes it in Boxes, does what meanwhile does while it is up, then dismisses
  // it with key (Enter or Esc).
  void DismissBox(Qt::Key key = Qt::Key_Return, std::function<void()> meanwhile = nullptr);

  // What went wrong, and whether every step was taken.
  std::vector<std::string> Failures() const;
  std::vector<TBoxSeen> Boxes;

 private:
  void Tick();

  QTimer timer_;
  std::deque<std::function<void(QWidget&)>> steps_;
  std::vector<std::string> failures_;
  QPointer<QWidget> lastHandled_;
  int ticksOnLast_ = 0;
};

// The status text that TUserScript notes with each box.
std::string CurrentStatus();
