#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "Application.h"
#include "Form.h"
#include "FormList.h"
#include "WindowIcons.h"

// What the application object holds on Win32.
struct TApplicationState {
  TApplicationState() = default;
  ~TApplicationState();
  TApplicationState(const TApplicationState&) = delete;
  TApplicationState& operator=(const TApplicationState&) = delete;

  // Destroys the forms and the application window.
  void End();

  // The hidden window whose caption, the title, is the program's on the taskbar; it owns every
  // form, so the forms have no taskbar buttons of their own.
  HWND ApplicationWindow();

  HWND applicationWindow = nullptr;
  std::wstring title;
  TWindowIcons icons;  // the application window's
  TFormList forms;
  std::vector<HWND> hiddenByMinimise;  // as the system lists them, from the top down
  bool terminated = false;
  int handlersRunning = 0;  // nested inside a handler's dialogs, boxes and ProcessMessages
};

TApplicationState& ApplicationState();

// Runs a control's handler at the edge between Windows and the program: an exception ends here,
// in the error box.
void RunHandler(const TNotifyEvent& handler, TObject* sender);

// The window that a dialog or message box belongs to: the active one of the program, else the
// main form's.
HWND DialogOwner();

// Lets the form a message is for handle the dialog keys (Tab, Enter, Space); true when it did.
bool DialogKeys(MSG& message);
