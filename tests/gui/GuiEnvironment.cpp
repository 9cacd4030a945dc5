#include <gtest/gtest.h>

#include <QApplication>

#include "Application.h"
#include "InOutError.h"
#include "QtInternals.h"

namespace {

// One toolkit application for the whole test program, set up as the program sets it up, with
// Qt's own file dialog, which the tests can drive, in place of the desktop's.
class TGuiEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    Application->Initialize();
    Application->SetTitle("Ostrel's Quillbrand");
    Application->OnExceptionText = [](const std::exception& E) { return ErrorBoxText(E.what()); };
  }
  void TearDown() override { EndApplication(); }
};

const testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new TGuiEnvironment);

}  // namespace
