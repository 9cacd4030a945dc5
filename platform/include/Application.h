#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "Object.h"

class TForm;

// Gives the text that the error box shows for an exception E.
using TExceptionTextEvent = std::function<std::string(const std::exception& E)>;

// The program's application object: its title, its forms and its message loop.
class TApplication : public TObject {
 public:
  TApplication();
  ~TApplication() override;
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Prepares the platform; the program's first call. The program's icon is the image it embeds
  // as MAINICON: the application's icon and that of every form.
  void Initialize();

  // The program's name: the caption of every message box and of the program on the desktop.
  void SetTitle(const std::string& title);
  std::string Title() const;

  // Creates a form of class TFormClass and stores it in reference. The first form created so
  // that still exists is the main form. The application owns the form; it destroys it in Run,
  // or the form is destroyed earlier and leaves the application.
  template <class TFormClass>
  void CreateForm(TFormClass*& reference) {
    auto form = std::make_unique<TFormClass>();
    reference = form.get();
    AdoptForm(form.release());
  }
  TForm* MainForm() const;

  // Shows the main form and dispatches events until the application terminates; then destroys
  // every form it owns and returns, and the program ends.
  void Run();
  // Dispatches every event already queued and returns as soon as none is left, without waiting.
  void ProcessMessages();
  // Ends Run once the running handler has returned to the message loop.
  void Terminate();
  bool Terminated() const;

  // The error box for an exception that reached the layer: the text that OnExceptionText gives
  // for it, a stop icon, one OK button, the title as caption.
  void ShowException(const std::exception& error);
  // What the error box says of an exception; unset, or where it raises, the box shows the
  // exception's message as it stands.
  TExceptionTextEvent OnExceptionText;

 private:
  friend class TForm;
  void AdoptForm(TForm* form);

  class TImpl;
  std::unique_ptr<TImpl> impl_;
};

// The program's one application object.
extern TApplication* Application;
