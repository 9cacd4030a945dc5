#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <QtTest/QTest>

#include <cstdlib>
#include <memory>
#include <string>

#include "Application.h"
#include "InOutError.h"
#include "QtInternals.h"
#include "StateFolder.h"
#include "TempFolder.h"
#include "Unit1.h"

// The window's open dialogs where the desktop offers its own (GTK's, through Qt's platform
// theme), driven as a player does, with keys through the X server: run under
// tests/gui/with-desktop-theme.
namespace {

// Presses keys on the X server, where the window that has the keyboard takes them.
void PressOnTheServer(const std::string& keys) {
  const std::string command = "xdotool key --delay 150 " + keys;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(DesktopDialogTest, EnterAndEnterConvertNoFileThatThePlayerDidNotPick) {
  ASSERT_STREQ(std::getenv("QT_QPA_PLATFORMTHEME"), "gtk3") << "run under with-desktop-theme";
  const TStateFolder state;
  Application->Initialize();
  Application->SetTitle("Ostrel's Quillbrand");
  Application->OnExceptionText = [](const std::exception& E) { return ErrorBoxText(E.what()); };
  auto form = std::make_unique<TForm1>();
  Form1 = form.get();
  Form1->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(QtWidget(*Form1)));

  // A folder of breeds, the first of which a dialog that chooses for the player would take.
  const TTempFolder folder;
  const TBytes donor = BreedBytes(4, "donor!", 4);
  const TBytes target = BreedBytes(4, "target", 4);
  folder.Write("a-donor.cat", donor);
  const std::string path2 = folder.Write("b-target.cat", target);
  Form1->OpenDialog1.SetInitialDir(folder.Path().string());

  // Enter, as a player who expects the dialog to wait for a choice, twice; then Esc, until no
  // dialog or box is left.
  int ticks = 0;
  bool pressed = false;
  QTimer keys;
  keys.setInterval(1000);
  QObject::connect(&keys, &QTimer::timeout, [&] {
    ++ticks;
    if (ticks <= 2) {
      PressOnTheServer("Return");
      pressed = ticks == 2;
    } else if (QApplication::activeModalWidget() || QApplication::activeWindow() == nullptr) {
      PressOnTheServer("Escape");
    }
  });
  keys.start();
  QTest::mouseClick(QtWidget(Form1->Button1), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return pressed && ticks > 8; }, 30000));
  keys.stop();

  EXPECT_TRUE(pressed);
  EXPECT_EQ(Form1->Label8.Caption(), "Progress: ");
  EXPECT_FALSE(Form1->Button2.Enabled());
  EXPECT_EQ(Form1->OpenDialog1.FileName(), "");
  EXPECT_EQ(ReadBytes(path2), target);

  Form1 = nullptr;
  form.reset();
  EndApplication();
}

}  // namespace
