#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

#include "Application.h"
#include "InOutError.h"
#include "QtInternals.h"
#include "StateFolder.h"

namespace {

// One toolkit application for the whole test program, set up as the program sets it up, with
// Qt's own file dialog, which the tests can drive, in place of the desktop's.
class TGuiEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // What the window keeps of its saves goes to a state folder of the test program's own.
    state_ = std::make_unique<TStateFolder>();
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    Application->Initialize();
    Application->SetTitle("Ostrel's Quillbrand");
    Application->OnExceptionText = [](const std::exception& E) { return ErrorBoxText(E.what()); };
  }
  void TearDown() override {
    EndApplication();
    state_.reset();
  }

 private:
  std::unique_ptr<TStateFolder> state_;
};

const testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new TGuiEnvironment);

}  // namespace
