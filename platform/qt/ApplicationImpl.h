#pragma once

#include <QApplication>
#include <QString>

#include <memory>
#include <vector>

#include "Application.h"
#include "Form.h"
#include "FormList.h"

// What the application object holds on Qt.
struct TApplicationState {
  TApplicationState();
  ~TApplicationState();
  TApplicationState(const TApplicationState&) = delete;
  TApplicationState& operator=(const TApplicationState&) = delete;

  // Destroys the forms, then the toolkit's application.
  void End();

  int argc = 1;
  char* argv[2];
  std::unique_ptr<QApplication> application;
  QString title;
  TFormList forms;
  bool terminated = false;
  // Handlers running now, with their dialogs, boxes and ProcessMessages; the loop ends only once
  // the outermost has returned to it.
  int handlersRunning = 0;
};

// The state of the one application object.
TApplicationState& ApplicationState();

// Runs a control's handler at the edge between the toolkit and the program: an exception ends
// here, in the error box.
void RunHandler(const TNotifyEvent& handler, TObject* sender);

// The window that a dialog or message box belongs to: the active one, else the main form's.
QWidget* DialogParent();
