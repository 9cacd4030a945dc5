#include "Application.h"

#include <QFile>
#include <QIcon>
#include <QMessageBox>
#include <QSettings>

#include <cerrno>
#include <stdexcept>

#include "ApplicationImpl.h"
#include "ControlImpl.h"
#include "DisplayConnection.h"
#include "ExceptionText.h"
#include "MessageBox.h"
#include "QtInternals.h"
#include "SessionBus.h"
#include "X11Desktop.h"

class TApplication::TImpl : public TApplicationState {};

namespace {

TApplicationState* theState = nullptr;
TApplication theApplication;

}  // namespace

TApplication* Application = &theApplication;

TApplicationState& ApplicationState() {
  return *theState;
}

TApplicationState::TApplicationState() : argv{program_invocation_name, nullptr} {}

TApplicationState::~TApplicationState() {
  End();
}

void TApplicationState::End() {
  forms.DestroyAll();
  application.reset();
}

TApplication::TApplication() : impl_(std::make_unique<TImpl>()) {
  theState = impl_.get();
}

TApplication::~TApplication() = default;

void TApplication::Initialize() {
  if (impl_->application) {
    return;
  }
  KeepSessionBusFromLaunching();
  impl_->application = OpenDisplay(impl_->argc, impl_->argv);
  // The class of every window (WM_CLASS), which the desktop entry names as StartupWMClass, and
  // the entry itself, by which panels and docks find the program's name and icon.
  QApplication::setApplicationName("Quillbrand");
  QApplication::setDesktopFileName("io.github.quillbrand.Quillbrand");
  // Qt's own file dialog keeps its history, last folder and view in the user's settings and
  // reads them back at the next start. The program keeps nothing between runs: those settings
  // go where no file can ever be made, and the dialogs remember only in memory.
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    QSettings::setPath(format, QSettings::UserScope, "/dev/null");
    QSettings::setPath(format, QSettings::SystemScope, "/dev/null");
  }
  // The main form ends the loop (TForm::Close), not the last window that closes.
  QApplication::setQuitOnLastWindowClosed(false);
  if (QFile::exists(":/MAINICON")) {
    QApplication::setWindowIcon(QIcon(":/MAINICON"));
  }
  impl_->terminated = false;
}

void TApplication::SetTitle(const std::string& title) {
  // Kept apart from Qt's application display name, which X11 would append to every title bar.
  impl_->title = QtText(title);
  for (TForm* form : impl_->forms.All()) {
    QWidget* window = QtWidget(*form);
    if (window->testAttribute(Qt::WA_WState_Created)) {
      NameForDesktop(*window, impl_->title);
    }
  }
}

std::string TApplication::Title() const {
  return Utf8(impl_->title);
}

TForm* TApplication::MainForm() const {
  return impl_->forms.Main();
}

void TApplication::AdoptForm(TForm* form) {
  impl_->forms.Adopt(form);
}

void TApplication::Run() {
  if (TForm* mainForm = MainForm()) {
    mainForm->Show();
    if (!impl_->terminated) {
      QApplication::exec();
    }
  }
  impl_->End();
}

void TApplication::ProcessMessages() {
  QApplication::processEvents();
  // Waits until the window system has taken what was painted, so the screen shows it now.
  QGuiApplication::sync();
}

void TApplication::Terminate() {
  impl_->terminated = true;
  // Ended inside a handler, Qt's loop would end every modal box that the handler still shows,
  // the error box of a failed save too; the loop ends when the handler has returned.
  if (impl_->handlersRunning == 0) {
    QApplication::exit(0);
  }
}

bool TApplication::Terminated() const {
  return impl_->terminated;
}

void TApplication::ShowException(const std::exception& error) {
  ShowBox(QMessageBox::Critical, QtText(ExceptionText(error)));
}

void RunHandler(const TNotifyEvent& handler, TObject* sender) {
  if (!handler) {
    return;
  }
  // Counted until the error box too is closed: nothing may be dropped while a handler runs, and
  // the loop ends only once the outermost handler has returned to it.
  TApplicationState& state = ApplicationState();
  ++state.handlersRunning;
  try {
    handler(sender);
  } catch (const std::exception& error) {
    Application->ShowException(error);
  } catch (...) {
    Application->ShowException(std::runtime_error("Unknown error"));
  }
  if (--state.handlersRunning == 0 && state.terminated) {
    QApplication::exit(0);
  }
}

QWidget* DialogParent() {
  if (QWidget* active = QApplication::activeWindow()) {
    return active;
  }
  TForm* mainForm = Application->MainForm();
  return mainForm ? QtWidget(*mainForm) : nullptr;
}

void EndApplication() {
  theState->End();
}
