#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>
#include <QtTest/QTest>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "Application.h"
#include "QtInternals.h"
#include "StateFolder.h"
#include "TempFolder.h"
#include "Unit1.h"
#include "UserScript.h"

namespace fs = std::filesystem;

// The way back from a conversion, as the user takes it in the window: Ctrl+Z or the context menu,
// a box that asks, and the status that says what happened.
namespace {

const char* const Saved = "Progress: File saved. Please open Petz.";
const char* const Undone = "Progress: Conversion undone.";
const char* const NotUndone = "Progress: Error. Conversion not undone.";

class UndoTest : public testing::Test {
 protected:
  void SetUp() override { Restart(); }
  void TearDown() override {
    EXPECT_EQ(user_.Failures(), std::vector<std::string>{});
    Form1 = nullptr;
    form_.reset();
  }
  // A new window, as after starting the program again.
  void Restart() {
    form_ = std::make_unique<TForm1>();
    Form1 = form_.get();
    Form1->Show();
    QtWidget(*Form1)->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(QtWidget(*Form1)));
  }
  void Convert(const std::string& path1, const std::string& path2) {
    user_.ChooseFile(path1);
    QTest::mouseClick(QtWidget(Form1->Button1), Qt::LeftButton);
    user_.ChooseFile(path2);
    QTest::mouseClick(QtWidget(Form1->Button2), Qt::LeftButton);
  }
  // The shortcut of the active window, as the window manager gives the window back its
  // activation once a dialog has closed.
  static void PressCtrlZ() {
    QWidget* window = QtWidget(*Form1);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window->focusWidget(), Qt::Key_Z, Qt::ControlModifier);
  }
  static std::string Status() { return Form1->Label8.Caption(); }
  // The box that asks, answered with key.
  void Answer(Qt::Key key) { user_.DismissBox(key); }

  TStateFolder state_;
  TTempFolder folder_;
  TUserScript user_;
  std::unique_ptr<TForm1> form_;
};

TEST_F(UndoTest, CtrlZAsksNamingTheFileAndUndoesTheConversion) {
  const TBytes old = BreedBytes(8, "target", 8);
  const std::string donor = folder_.Write("donor.cat", BreedBytes(3, "donor!", 3));
  const std::string target = folder_.Write("tabby.cat", old);
  PressCtrlZ();
  EXPECT_EQ(Status(), "Progress: Nothing to undo.");

  Convert(donor, target);
  ASSERT_EQ(Status(), Saved);
  ASSERT_EQ(ReadBytes(target), BreedBytes(8, "donor!", 8));
  // What was replaced is kept under the breed's name and the time, beside nothing of the file's.
  const std::vector<std::string> kept = NamesIn(state_.Quillbrand());
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_TRUE(std::regex_match(kept[0], std::regex("tabby\\.cat \\d{4}-\\d\\d-\\d\\d "
                                                   "\\d\\d-\\d\\d-\\d\\d\\.undo")))
      << kept[0];
  EXPECT_EQ(kept[1], kept[0] + ".record");
  EXPECT_EQ(ReadBytes((state_.Quillbrand() / kept[0]).string()), old);
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"donor.cat", "tabby.cat"}));

  Answer(Qt::Key_Escape);
  PressCtrlZ();
  ASSERT_EQ(user_.Boxes.size(), 1u);
  EXPECT_EQ(user_.Boxes[0].Text, "Undo the last conversion? \"" + target +
                                     "\" gets back the content that it had before it was "
                                     "converted.");
  EXPECT_EQ(user_.Boxes[0].Icon, QMessageBox::Question);
  EXPECT_EQ(user_.Boxes[0].Buttons, (std::vector<std::string>{"OK", "Cancel"}));
  EXPECT_EQ(user_.Boxes[0].DefaultButton, "OK");
  EXPECT_EQ(Status(), Saved);
  EXPECT_EQ(ReadBytes(target), BreedBytes(8, "donor!", 8));

  Answer(Qt::Key_Return);
  PressCtrlZ();
  EXPECT_EQ(Status(), Undone);
  EXPECT_EQ(ReadBytes(target), old);
  // Undone once, the conversion is not undone again; the content that the undo replaced is kept.
  PressCtrlZ();
  EXPECT_EQ(Status(), "Progress: Nothing to undo.");
  EXPECT_EQ(user_.Boxes.size(), 2u);
  EXPECT_EQ(NamesIn(state_.Quillbrand()).size(), 4u);
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"donor.cat", "tabby.cat"}));
}

// The context menu's entry, found where the user asks for the menu over a button.
TEST_F(UndoTest, ContextMenuUndoesTheConversion) {
  const std::string donor = folder_.Write("donor.cat", BreedBytes(3, "donor!", 3));
  const std::string target = folder_.Write("target.dog", BreedBytes(3, "target", 3));
  Convert(donor, target);
  ASSERT_EQ(Status(), Saved);

  std::vector<std::string> entries;
  QTimer::singleShot(200, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) {
      return;
    }
    for (QAction* action : menu->actions()) {
      entries.push_back(action->text().toStdString() + "|" +
                        action->shortcut().toString().toStdString());
    }
    menu->setActiveAction(menu->actions().value(0));
    QTest::keyClick(menu, Qt::Key_Return);
  });
  Answer(Qt::Key_Return);
  QWidget* button = QtWidget(Form1->Button1);
  QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5),
                          button->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(button, &event);
  QTest::qWait(50);

  EXPECT_EQ(entries, std::vector<std::string>{"Undo the last conversion|Ctrl+Z"});
  EXPECT_EQ(Status(), Undone);
  EXPECT_EQ(ReadBytes(target), BreedBytes(3, "target", 3));
}

// File 1 and file 2 loaded the wrong way round: the donor was overwritten, and comes back.
TEST_F(UndoTest, WrongOrderIsUndoneAlsoAfterARestart) {
  const TBytes donorBytes = BreedBytes(5, "the donor", 9, 'd');
  const TBytes targetBytes = BreedBytes(7, "my target", 2, 't');
  const std::string donor = folder_.Write("donor.cat", donorBytes);
  const std::string target = folder_.Write("target.cat", targetBytes);
  Convert(target, donor);
  ASSERT_EQ(Status(), Saved);
  ASSERT_NE(ReadBytes(donor), donorBytes);

  Restart();
  Answer(Qt::Key_Return);
  PressCtrlZ();
  EXPECT_EQ(Status(), Undone);
  EXPECT_EQ(ReadBytes(donor), donorBytes);
  EXPECT_EQ(ReadBytes(target), targetBytes);
  EXPECT_NE(user_.Boxes.at(0).Text.find(donor), std::string::npos);
}

// What another program wrote since the conversion is never overwritten: before the box asks, or
// while it asks.
TEST_F(UndoTest, FileThatAnotherProgramWroteSinceIsLeftAlone) {
  const std::string donor = folder_.Write("donor.cat", BreedBytes(3, "donor!", 3));
  const std::string target = folder_.Write("target.dog", BreedBytes(3, "target", 3));
  const TBytes theirs = BreedBytes(3, "theirs", 4);
  Convert(donor, target);
  ASSERT_EQ(Status(), Saved);
  const std::string kept = (state_.Quillbrand() / NamesIn(state_.Quillbrand()).at(0)).string();
  const std::string changed = "\"" + target +
                              "\" was changed by another program after it was converted, so the "
                              "conversion was not undone. Its content from before the conversion "
                              "is kept in \"" +
                              kept + "\".";

  WriteBytes(target, theirs);
  Answer(Qt::Key_Return);
  PressCtrlZ();
  ASSERT_EQ(user_.Boxes.size(), 1u);
  EXPECT_EQ(user_.Boxes[0].Text, changed);
  EXPECT_EQ(user_.Boxes[0].Icon, QMessageBox::NoIcon);
  EXPECT_EQ(Status(), NotUndone);
  EXPECT_EQ(ReadBytes(target), theirs);

  Convert(donor, target);
  ASSERT_EQ(Status(), Saved);
  user_.DismissBox(Qt::Key_Return, [&] { WriteBytes(target, theirs); });
  Answer(Qt::Key_Return);
  PressCtrlZ();
  ASSERT_EQ(user_.Boxes.size(), 3u);
  EXPECT_EQ(user_.Boxes[2].Text.rfind("\"" + target + "\" was changed by another program", 0), 0u);
  EXPECT_EQ(Status(), NotUndone);
  EXPECT_EQ(ReadBytes(target), theirs);
}

// A file that is gone since, or cannot be read, is said as what it is, in the error box, as a
// load says it; no other program is blamed.
TEST_F(UndoTest, FileThatIsGoneIsSaidGone) {
  const std::string donor = folder_.Write("donor.cat", BreedBytes(3, "donor!", 3));
  const std::string target = folder_.Write("target.dog", BreedBytes(3, "target", 3));
  Convert(donor, target);
  ASSERT_EQ(Status(), Saved);
  fs::remove(target);
  user_.DismissBox();
  PressCtrlZ();
  ASSERT_EQ(user_.Boxes.size(), 1u);
  EXPECT_EQ(user_.Boxes[0].Text, "Datei nicht gefunden.");
  EXPECT_EQ(user_.Boxes[0].Icon, QMessageBox::Critical);
  EXPECT_EQ(Status(), NotUndone);
  EXPECT_FALSE(fs::exists(target));
}

// Without a place to keep what it replaces, a conversion is not made.
TEST_F(UndoTest, ConversionWhoseOldContentCannotBeKeptIsNotMade) {
  const TTempFolder elsewhere;
  const std::string notAFolder = elsewhere.Write("state", ToBytes("a file"));
  setenv("XDG_STATE_HOME", notAFolder.c_str(), 1);
  const std::string donor = folder_.Write("donor.cat", BreedBytes(3, "donor!", 3));
  const std::string target = folder_.Write("target.dog", BreedBytes(3, "target", 3));
  user_.ChooseFile(donor);
  QTest::mouseClick(QtWidget(Form1->Button1), Qt::LeftButton);
  user_.ChooseFile(target);
  user_.DismissBox();
  QTest::mouseClick(QtWidget(Form1->Button2), Qt::LeftButton);
  ASSERT_EQ(user_.Boxes.size(), 1u);
  EXPECT_EQ(user_.Boxes[0].Text,
            "Dateizugriff verweigert: Der bisherige Inhalt konnte nicht zum Rückgängigmachen in "
            "\u201E" +
                notAFolder + "/quillbrand\u201C aufbewahrt werden; es wurde nichts geschrieben.");
  EXPECT_EQ(user_.Boxes[0].Icon, QMessageBox::Critical);
  EXPECT_EQ(Status(), "Progress: Error. File can`t be converted!.");
  EXPECT_EQ(ReadBytes(target), BreedBytes(3, "target", 3));
  EXPECT_TRUE(QtWidget(Form1->Button1)->isEnabled());
}

// What the undo keeps is never loaded as a breed, dropped or typed, also through a link to its
// folder: as file 2 it would be converted over.
TEST_F(UndoTest, KeptContentIsNeverLoadedAsABreed) {
  const std::string donor = folder_.Write("donor.cat", BreedBytes(3, "donor!", 3));
  const std::string target = folder_.Write("target.dog", BreedBytes(3, "target", 3));
  Convert(donor, target);
  ASSERT_EQ(Status(), Saved);
  const fs::path kept = state_.Quillbrand() / NamesIn(state_.Quillbrand()).at(0);
  const TBytes keptBytes = ReadBytes(kept.string());
  fs::create_directory_symlink(state_.Quillbrand(), folder_.Path() / "link");

  const std::string refused =
      "Die Datei gehört zu dem, was Quillbrand zum Rückgängigmachen aufbewahrt, und wird nicht "
      "als Zuchtdatei geladen.";
  for (const fs::path& path : {kept, folder_.Path() / "link" / kept.filename()}) {
    SCOPED_TRACE(path.string());
    user_.ChooseFile(path.string());
    user_.DismissBox();
    QTest::mouseClick(QtWidget(Form1->Button1), Qt::LeftButton);
    EXPECT_EQ(user_.Boxes.back().Text, refused);
    EXPECT_EQ(Status(), Saved);
    EXPECT_FALSE(QtWidget(Form1->Button2)->isEnabled());
  }
  EXPECT_EQ(ReadBytes(kept.string()), keptBytes);
}

}  // namespace
