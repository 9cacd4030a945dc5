#include "Application.h"

#include <QFile>
#include <QIcon>
#include <QMessageBox>

#include <cerrno>
#include <stdexcept>

#include "ApplicationImpl.h"
#include "ControlImpl.h"
#include "DisplayConnection.h"
#include "ExceptionBoxText.h"
#include "MessageBox.h"
#include "QtInternals.h"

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
  impl_->application = OpenDisplay(impl_->argc, impl_->argv);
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
  QApplication::exit(0);
}

bool TApplication::Terminated() const {
  return impl_->terminated;
}

void TApplication::ShowException(const std::exception& error) {
  ShowBox(QMessageBox::Critical, QtText(ExceptionBoxText(error.what())));
}

void RunHandler(const TNotifyEvent& handler, TObject* sender) {
  if (!handler) {
    return;
  }
  try {
    handler(sender);
  } catch (const std::exception& error) {
    Application->ShowException(error);
  } catch (...) {
    Application->ShowException(std::runtime_error("Unknown error"));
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
