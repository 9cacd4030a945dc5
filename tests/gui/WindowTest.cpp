/*
 * Drives the converter's main window in process with Qt Test, one behaviour per test, and checks
 * what a user would see and what ends up on disk. Each WindowTest gets a new shown TForm1,
 * reachable through the global Form1, plus a TUserScript that plays the user in the modal file
 * dialogs and message boxes. A step must be queued on user_ before the click, key or drop that
 * opens its dialog or box, and steps are taken in the order queued. Results are read from the
 * status line, the enabled pair of the two buttons, the boxes user_ noted, and the bytes and names
 * in the temporary folder. WindowRunTest instead runs the application's own event loop, to close
 * the window in the middle of a save.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "Application.h"
#include "DragAndDrop.h"
#include "PaintSpy.h"
#include "QtInternals.h"
#include "TempFolder.h"
#include "Unit1.h"
#include "UserScript.h"

namespace fs = std::filesystem;

namespace {

// Whether "Load File 1" and "Load File 2" are enabled.
using TButtonState = std::pair<bool, bool>;
// Only "Load File 1" is enabled before anything is loaded.
const TButtonState Start{true, false};
// Both buttons are enabled once a file 1 is loaded.
const TButtonState File1Ready{true, true};
// Same value as Start, so Buttons() cannot tell a finished conversion from a fresh window; the
// tests tell them apart by the status line.
const TButtonState Converted{true, false};

// Status line after any refused or failed conversion, compared byte for byte, backtick and
// trailing "!." included.
const char* const NotConverted = "Progress: Error. File can`t be converted!.";
// The error box of a save whose file 2 was taken away after it was loaded.
const char* const ChangedSinceLoaded =
    "Die Datei wurde seit dem Laden von einem anderen Programm geändert, ersetzt oder gelöscht; "
    "es wurde nichts geschrieben.";
// Title of the message boxes, which is not the window title "Quillbrand" checked in
// OpensAsDesigned.
const char* const Title = "Ostrel's Quillbrand";

// Each test starts from a window as it opens, with a fresh temporary folder and a user script that
// has no steps yet.
class WindowTest : public testing::Test {
 protected:
  // The window code and the helpers below reach the window through the global Form1, so it must
  // point at form_ before anything is clicked. Waiting for exposure lets the geometry checks and
  // the paint spies see a window that has really been laid out and painted.
  void SetUp() override {
    Application->Initialize();
    form_ = std::make_unique<TForm1>();
    Form1 = form_.get();
    Form1->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(QtWidget(*Form1)));
  }
  // Failures() is checked while the window still exists, so any queued step left untaken or any
  // dialog that came up without a step fails the test. Form1 is cleared before form_ is destroyed
  // so the global never points at a deleted window.
  void TearDown() override {
    EXPECT_EQ(user_.Failures(), std::vector<std::string>{});
    Form1 = nullptr;
    form_.reset();
  }
  // A new window, as after starting the program again.
  void Restart() {
    // The new window is made before the old one is destroyed by the assignment; folder_ and user_
    // carry over, so Boxes keeps counting across restarts.
    form_ = std::make_unique<TForm1>();
    Form1 = form_.get();
    Form1->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(QtWidget(*Form1)));
  }

  // If the click opens a modal dialog, this returns only after user_ has closed it, which is why
  // steps are queued before calling it.
  static void Click(TButton& button) { QTest::mouseClick(QtWidget(button), Qt::LeftButton); }
  // Drops one file onto the button, as from a file manager; whether the window took it.
  static bool Drop(TButton& button, const std::string& path) {
    // Reports only whether the drop was accepted; a refused drop gives false and runs none of the
    // loading.
    return DragAndDrop(*QtWidget(button), *FileData({path})).Dropped;
  }
  // The step goes in first because the click does not return while the dialog it opens is up.
  void LoadFile1(const std::string& path) {
    user_.ChooseFile(path);
    Click(Form1->Button1);
  }
  void LoadFile2(const std::string& path) {
    user_.ChooseFile(path);
    Click(Form1->Button2);
  }
  // Label8 holds the window's status line.
  static std::string Status() { return Form1->Label8.Caption(); }
  // First is "Load File 1", second "Load File 2", matching TButtonState.
  static TButtonState Buttons() {
    return {QtWidget(Form1->Button1)->isEnabled(), QtWidget(Form1->Button2)->isEnabled()};
  }
  // With no box seen it returns an empty TBoxSeen, so a missing box fails the text comparison
  // instead of reading past the end.
  TBoxSeen LastBox() const { return user_.Boxes.empty() ? TBoxSeen{} : user_.Boxes.back(); }

  // Declared before form_, so the files the window still refers to outlive it.
  TTempFolder folder_;
  TUserScript user_;
  std::unique_ptr<TForm1> form_;
};

// QFontInfo gives the face actually used after fallback, not the family that was asked for.
std::string Family(const TControl& control) {
  return QFontInfo(QtWidget(control)->font()).family().toStdString();
}

// The window has a fixed size: minimum and maximum both equal 418 by 83, and there is no maximise
// button.
TEST_F(WindowTest, OpensAsDesigned) {
  QWidget* window = QtWidget(*Form1);
  EXPECT_EQ(window->windowTitle(), "Quillbrand");
  EXPECT_EQ(window->pos(), QPoint(235, 146));
  EXPECT_EQ(window->size(), QSize(418, 83));
  EXPECT_EQ(window->minimumSize(), window->size());
  EXPECT_EQ(window->maximumSize(), window->size());
  const Qt::WindowFlags flags = window->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  // The window background uses the palette's button colour, not its window colour.
  EXPECT_EQ(window->palette().color(QPalette::Window),
            QApplication::palette().color(QPalette::Button));
  EXPECT_TRUE(window->windowIcon().availableSizes().contains(QSize(48, 48)));

  // Bounds are relative to the parent, so the two buttons are placed inside GroupBox1 and the
  // others inside the window.
  struct TPlace {
    const TControl& control;
    QWidget* parent;
    QRect bounds;
    std::string caption;
  };
  const TPlace places[] = {
      {Form1->GroupBox1, window, {8, 8, 177, 49}, "Breedfile"},
      {Form1->Button1, QtWidget(Form1->GroupBox1), {8, 16, 75, 25}, "Load File 1"},
      {Form1->Button2, QtWidget(Form1->GroupBox1), {88, 16, 75, 25}, "Load File 2"},
      {Form1->Label1, window, {8, 64, 338, 14}, Form1->Label1.Caption()},
  };
  for (const TPlace& place : places) {
    SCOPED_TRACE(place.caption);
    EXPECT_EQ(QtWidget(place.control)->parentWidget(), place.parent);
    EXPECT_EQ(QtWidget(place.control)->geometry(), place.bounds);
    EXPECT_EQ(place.control.Caption(), place.caption);
  }
  // Only the position of the status line is fixed; its size follows the text, as
  // EveryTextFitsItsPlace checks.
  EXPECT_EQ(QtWidget(Form1->Label8)->pos(), QPoint(192, 32));
  EXPECT_EQ(Status(), "Progress: ");
  EXPECT_EQ(Buttons(), Start);
  EXPECT_FALSE(Form1->Label1.Caption().empty());

  // Debian has neither Microsoft face; the fallbacks have their metrics.
  if (!QFontDatabase::hasFamily("MS Sans Serif")) {
    // The expected names are the faces that font fallback chooses when the requested families are
    // not installed.
    EXPECT_EQ(Family(*Form1), "Liberation Sans");
    EXPECT_EQ(Family(Form1->Button1), "Liberation Sans");
    EXPECT_EQ(Family(Form1->Label8), "Liberation Sans");
  }
  if (!QFontDatabase::hasFamily("Times New Roman")) {
    EXPECT_EQ(Family(Form1->Label1), "Liberation Serif");
  }
  // pixelSize() returns -1 for a font sized in points, so 11 here means the fonts are set in
  // pixels and do not follow the screen's DPI.
  EXPECT_EQ(QtWidget(Form1->Button1)->font().pixelSize(), 11);
  EXPECT_EQ(QtWidget(Form1->Label1)->font().pixelSize(), 11);
}

// Every accessible object below accessible, at any depth, by its role and name.
void CollectAccessible(QAccessibleInterface& accessible,
                       std::vector<std::pair<QAccessible::Role, std::string>>& found) {
  // Depth first, each parent before its children, so the group box comes before the two buttons it
  // holds. Null children are skipped rather than dereferenced.
  for (int i = 0; i < accessible.childCount(); ++i) {
    if (QAccessibleInterface* child = accessible.child(i)) {
      found.emplace_back(child->role(), child->text(QAccessible::Name).toStdString());
      CollectAccessible(*child, found);
    }
  }
}

// What a screen reader finds: a frame named as the window, holding the buttons and a status bar
// whose name and text are the status.
TEST_F(WindowTest, AssistiveTechnologyFindsAFrameWithAStatusBar) {
  // The interface is looked up on the window widget itself, which is the frame a screen reader
  // starts from.
  QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(QtWidget(*Form1));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->role(), QAccessible::Window);
  EXPECT_EQ(frame->text(QAccessible::Name), "Quillbrand");
  std::vector<std::pair<QAccessible::Role, std::string>> found;
  CollectAccessible(*frame, found);
  // The status line must report the StatusBar role with the status text as its name; the
  // attribution is plain static text.
  const std::vector<std::pair<QAccessible::Role, std::string>> expected{
      {QAccessible::Grouping, "Breedfile"},
      {QAccessible::PushButton, "Load File 1"},
      {QAccessible::PushButton, "Load File 2"},
      {QAccessible::StatusBar, "Progress: "},
      {QAccessible::StaticText, Form1->Label1.Caption()},
  };
  EXPECT_EQ(found, expected);

  // The status bar must hang directly off the frame, not off the group box.
  QAccessibleInterface* status = QAccessible::queryAccessibleInterface(QtWidget(Form1->Label8));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->parent(), frame);
  // Only the status line offers a text interface for reading characters; the attribution does not.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(QtWidget(Form1->Label1))->textInterface(),
            nullptr);
  // Loading file 1 changes the status, so the checks below show the interface follows the live
  // text.
  LoadFile1(folder_.Write("file1.cat", BreedBytes(3, "body", 3)));
  const QString shown = "Progress: Done. Load second file!";
  EXPECT_EQ(status->text(QAccessible::Name), shown);
  QAccessibleTextInterface* text = status->textInterface();
  ASSERT_NE(text, nullptr);
  // characterCount counts UTF-16 units; the text is ASCII, so that is its 33 characters.
  EXPECT_EQ(text->characterCount(), shown.size());
  EXPECT_EQ(text->text(0, text->characterCount()), shown);
  // "Progress: " takes offsets 0 to 9, so offsets 10 to 15 give "Done.".
  EXPECT_EQ(text->text(10, 15), "Done.");
  // Where a screen magnifier finds a character: within the line, one after another.
  const QRect line(QtWidget(Form1->Label8)->mapToGlobal(QPoint(0, 0)),
                   QtWidget(Form1->Label8)->size());
  // characterRect answers in screen coordinates, which is why the label's rectangle was mapped to
  // global coordinates.
  EXPECT_TRUE(line.contains(text->characterRect(0)));
  EXPECT_LT(text->characterRect(0).left(), text->characterRect(1).left());
  // A point in the middle of character 10, the "D", must map back to offset 10.
  EXPECT_EQ(text->offsetAtPoint(text->characterRect(10).center()), 10);
}

// Every status text the window can show is set in turn, and the label must grow to hold it on one
// line at a fixed place.
TEST_F(WindowTest, EveryTextFitsItsPlace) {
  const QFontMetrics status(QtWidget(Form1->Label8)->font());
  for (const char* text :
       {"Progress: ", "Progress: loading...", "Progress: Done. Load second file!",
        "Progress: File loaded.", "Progress: Breed file converted. Saving...",
        "Progress: File saved. Please open Petz.", NotConverted, "Progress: Conversion undone.",
        "Progress: Nothing to undo.", "Progress: Error. Conversion not undone."}) {
    SCOPED_TRACE(text);
    Form1->Label8.SetCaption(text);
    EXPECT_GE(Form1->Label8.Width(), status.horizontalAdvance(text));
    EXPECT_GE(Form1->Label8.Height(), status.height());
    // A height below two lines means the text did not wrap.
    EXPECT_LT(Form1->Label8.Height(), 2 * status.height());
    EXPECT_EQ(QtWidget(Form1->Label8)->pos(), QPoint(192, 32));
    // 418 is the window width, so the label must end at least 4 pixels before the right edge.
    EXPECT_LE(Form1->Label8.Left() + Form1->Label8.Width(), 418 - 4);
  }
  const QFontMetrics attribution(QtWidget(Form1->Label1)->font());
  EXPECT_LE(attribution.horizontalAdvance(QString::fromStdString(Form1->Label1.Caption())), 338);
  // One pixel of slack over the 14-pixel height the attribution is given.
  EXPECT_LE(attribution.height(), 14 + 1);
  const QFontMetrics buttons(QtWidget(Form1->Button1)->font());
  // Leaves 12 of the button's 75 pixels for its frame and margins.
  EXPECT_LE(buttons.horizontalAdvance("Load File 2"), 75 - 12);
}

// "Load File 1" has the focus as the window opens.
TEST_F(WindowTest, KeyboardReachesTheButtonsInTabOrder) {
  QWidget* window = QtWidget(*Form1);
  EXPECT_EQ(window->focusWidget(), QtWidget(Form1->Button1));
  user_.CancelFile();
  // Space on a focused push button clicks it; the dialog that opens is cancelled by the step
  // queued just before.
  QTest::keyClick(QtWidget(Form1->Button1), Qt::Key_Space);

  const TBytes file = BreedBytes(3, "body", 3);
  LoadFile1(folder_.Write("file1.cat", file));
  // Loading file 1 moves the focus on to "Load File 2".
  ASSERT_EQ(window->focusWidget(), QtWidget(Form1->Button2));
  // Tab moves between the two buttons only, wrapping around from one to the other.
  QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(window->focusWidget(), QtWidget(Form1->Button1));
  QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(window->focusWidget(), QtWidget(Form1->Button2));
  user_.CancelFile();
  // Return on the focused "Load File 2" opens dialog 2; cancelling it leaves both buttons enabled.
  QTest::keyClick(window->focusWidget(), Qt::Key_Return);
  EXPECT_EQ(Buttons(), File1Ready);
}

// Once file 1 is loaded, chosen or dropped, Enter opens the dialog of file 2, which opens where
// file 1 came from until it has a file of its own.
TEST_F(WindowTest, AfterFile1TheKeyboardAndTheSecondDialogGoOnToFile2) {
  // Separate folders let the folder that dialog 2 proposes show which file it came from.
  fs::create_directories(folder_.Path() / "donors" / "first");
  fs::create_directories(folder_.Path() / "donors" / "second");
  fs::create_directory(folder_.Path() / "targets");
  const std::string path1 = folder_.Write("donors/first/file1.cat", BreedBytes(4, "body", 4));
  const std::string other1 = folder_.Write("donors/second/file1.dog", BreedBytes(4, "BODY", 4));
  const std::string path2 = folder_.Write("targets/file2.cat", BreedBytes(4, "old!", 4));
  QWidget* window = QtWidget(*Form1);
  struct TProposal {
    std::string folder, name;
  };
  // What the dialog that Enter opens proposes, cancelled.
  const auto enter = [&] {
    TProposal proposal;
    user_.CancelFile([&](QFileDialog& dialog) {
      proposal = {dialog.directory().absolutePath().toStdString(),
                  dialog.findChild<QLineEdit*>("fileNameEdit")->text().toStdString()};
    });
    QTest::keyClick(window->focusWidget(), Qt::Key_Return);
    return proposal;
  };

  user_.ChooseFile(path1);
  // File 1 is loaded from the keyboard here, not with a click.
  QTest::keyClick(window->focusWidget(), Qt::Key_Space);
  ASSERT_EQ(window->focusWidget(), QtWidget(Form1->Button2));
  TProposal proposal = enter();
  // With no file of its own, dialog 2 starts in file 1's folder and proposes no name.
  EXPECT_EQ(proposal.folder, (folder_.Path() / "donors" / "first").string());
  EXPECT_EQ(proposal.name, "");

  // A dropped file 1 replaces the chosen one, and dialog 2 then follows the dropped file's folder.
  ASSERT_TRUE(Drop(Form1->Button1, other1));
  ASSERT_EQ(window->focusWidget(), QtWidget(Form1->Button2));
  proposal = enter();
  EXPECT_EQ(proposal.folder, (folder_.Path() / "donors" / "second").string());
  EXPECT_EQ(proposal.name, "");

  // With a file of its own, the dialog proposes that.
  user_.ChooseFile(path2);
  // With a step queued, Return on "Load File 2" converts and saves file 2.
  QTest::keyClick(window->focusWidget(), Qt::Key_Return);
  ASSERT_EQ(Status(), "Progress: File saved. Please open Petz.");
  // After the conversion "Load File 2" is disabled; loading file 1 again enables it before Enter
  // is tried.
  ASSERT_TRUE(Drop(Form1->Button1, path1));
  proposal = enter();
  // Once dialog 2 has had a file, it proposes that file's folder and name instead of file 1's
  // folder.
  EXPECT_EQ(proposal.folder, (folder_.Path() / "targets").string());
  EXPECT_EQ(proposal.name, "file2.cat");
  EXPECT_EQ(Buttons(), File1Ready);
  EXPECT_TRUE(user_.Boxes.empty());
}

// Only the body text moves: the expected file 2 keeps its own 50, 7 and '2' and takes "donor
// body!" from file 1.
TEST_F(WindowTest, ConvertsFile2WithTheRegionOfFile1) {
  const TBytes file1 = BreedBytes(30, "donor body!", 12, '1');
  const TBytes file2 = BreedBytes(50, "target body", 7, '2');
  const std::string path1 = folder_.Write("donor.cat", file1);
  const std::string path2 = folder_.Write("target.dog", file2);

  LoadFile1(path1);
  EXPECT_EQ(Status(), "Progress: Done. Load second file!");
  EXPECT_EQ(Buttons(), File1Ready);
  LoadFile2(path2);
  EXPECT_EQ(Status(), "Progress: File saved. Please open Petz.");
  EXPECT_EQ(Buttons(), Converted);

  EXPECT_EQ(ReadBytes(path2), BreedBytes(50, "donor body!", 7, '2'));
  EXPECT_EQ(ReadBytes(path1), file1);
  // No temporary or backup file is left beside the two files after the save.
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"donor.cat", "target.dog"}));
  EXPECT_TRUE(user_.Boxes.empty());
}

// Loading one path as both files writes its own body back, so its bytes stay the same.
TEST_F(WindowTest, SameFileAsBothIsSavedUnchanged) {
  const TBytes file = BreedBytes(20, "the one body", 20);
  const std::string path = folder_.Write("both.cat", file);
  LoadFile1(path);
  LoadFile2(path);
  EXPECT_EQ(Status(), "Progress: File saved. Please open Petz.");
  EXPECT_EQ(ReadBytes(path), file);
}

TEST_F(WindowTest, ButtonsFollowTheStateTable) {
  const std::string path1 = folder_.Write("a.cat", BreedBytes(5, "12345", 5));
  const std::string other1 = folder_.Write("b.cat", BreedBytes(9, "67890", 1));
  const std::string path2 = folder_.Write("c.cat", BreedBytes(2, "abcde", 2));

  // No step is queued, so if a dialog did open, it would be recorded as a failure.
  Click(Form1->Button2);  // disabled: no dialog comes up
  EXPECT_EQ(Buttons(), Start);
  LoadFile1(path1);
  EXPECT_EQ(Buttons(), File1Ready);
  // Loading another file 1 while ready keeps both buttons enabled, and the latest file 1 is the
  // one used.
  LoadFile1(other1);
  EXPECT_EQ(Buttons(), File1Ready);
  LoadFile2(path2);
  EXPECT_EQ(Buttons(), Converted);
  // The body comes from b.cat, the file 1 loaded last, while the 2 and 2 are c.cat's own.
  EXPECT_EQ(ReadBytes(path2), BreedBytes(2, "67890", 2));
  // After a conversion "Load File 2" stays disabled, so this click opens nothing.
  Click(Form1->Button2);
  EXPECT_EQ(Buttons(), Converted);
  LoadFile1(path1);
  EXPECT_EQ(Buttons(), File1Ready);
  LoadFile2(path2);
  EXPECT_EQ(Buttons(), Converted);
  // The second conversion takes a.cat's body into the already converted c.cat.
  EXPECT_EQ(ReadBytes(path2), BreedBytes(2, "12345", 2));
}

TEST_F(WindowTest, CancelInEitherDialogChangesNothing) {
  const std::string path1 = folder_.Write("file1.cat", BreedBytes(4, "body", 4));
  const TBytes file2 = BreedBytes(8, "BODY", 8);
  const std::string path2 = folder_.Write("file2.cat", file2);

  user_.CancelFile();
  Click(Form1->Button1);
  EXPECT_EQ(Status(), "Progress: ");
  EXPECT_EQ(Buttons(), Start);

  LoadFile1(path1);
  user_.CancelFile();
  Click(Form1->Button1);
  // Cancelling dialog 1 keeps the file it had chosen before.
  EXPECT_EQ(Form1->OpenDialog1.FileName(), path1);
  user_.CancelFile();
  Click(Form1->Button2);
  EXPECT_EQ(Status(), "Progress: Done. Load second file!");
  EXPECT_EQ(Buttons(), File1Ready);
  // A cancelled dialog 2 keeps no file name, and file 2 is not read or written.
  EXPECT_EQ(Form1->OpenDialog2.FileName(), "");
  EXPECT_EQ(ReadBytes(path2), file2);
}

TEST_F(WindowTest, EachDialogProposesItsOwnLastFile) {
  const std::string path1 = folder_.Write("first.cat", BreedBytes(4, "body", 4));
  fs::create_directory(folder_.Path() / "other");
  const std::string path2 = folder_.Write("other/second.dog", BreedBytes(1, "BODY", 1));
  LoadFile1(path1);
  LoadFile2(path2);

  struct TProposal {
    QString name, folder;
    QStringList selected;
  };
  // Returns a look callback bound to the given proposal by reference; both proposals outlive the
  // dialogs that fill them.
  auto look = [](TProposal& proposal) {
    return [&proposal](QFileDialog& dialog) {
      proposal = {dialog.findChild<QLineEdit*>("fileNameEdit")->text(),
                  dialog.directory().absolutePath(), dialog.selectedFiles()};
    };
  };
  TProposal proposal1, proposal2;
  // The file loaded last through dialog 1 should be proposed again.
  user_.CancelFile(look(proposal1));
  Click(Form1->Button1);
  // After the conversion "Load File 2" is disabled, so file 1 is loaded again before dialog 2 can
  // be opened.
  LoadFile1(path1);
  user_.CancelFile(look(proposal2));
  Click(Form1->Button2);

  EXPECT_EQ(proposal1.name, "first.cat");
  // file1 was written at the top of folder_, so dialog 1 opens there.
  EXPECT_EQ(proposal1.folder, QString::fromStdString(folder_.Path().string()));
  EXPECT_EQ(proposal1.selected, QStringList{QString::fromStdString(path1)});
  EXPECT_EQ(proposal2.name, "second.dog");
  EXPECT_EQ(proposal2.selected, QStringList{QString::fromStdString(path2)});
}

TEST_F(WindowTest, TypedMissingFileShowsTheErrorBox) {
  const std::string path1 = folder_.Write("file1.cat", BreedBytes(4, "body", 4));
  const struct {
    std::string name;
    std::string message;
  } cases[] = {
      {"missing.cat", "Datei nicht gefunden."},
      {"no-such-folder/missing.cat", "Ungültiger Dateiname."},
  };
  // A missing file in an existing folder and a file in a missing folder give different messages;
  // the window is restarted after each case so the next one starts fresh.
  for (const auto& missing : cases) {
    SCOPED_TRACE(missing.name);
    // The dialog comes first and then the error box, so the steps are queued in that order.
    user_.ChooseFile(folder_.File(missing.name));
    user_.DismissBox();
    Click(Form1->Button1);
    EXPECT_EQ(LastBox().Text, missing.message);
    EXPECT_EQ(LastBox().Icon, QMessageBox::Critical);
    EXPECT_EQ(LastBox().Title, Title);
    EXPECT_EQ(LastBox().Buttons, std::vector<std::string>{"OK"});
    // A failed load of file 1 leaves the window as it was.
    EXPECT_EQ(Status(), "Progress: ");
    EXPECT_EQ(Buttons(), Start);

    LoadFile1(path1);
    user_.ChooseFile(folder_.File(missing.name));
    user_.DismissBox();
    Click(Form1->Button2);
    EXPECT_EQ(LastBox().Text, missing.message);
    // A file 2 that cannot be opened leaves file 1 ready, unlike a conversion that fails later.
    EXPECT_EQ(Status(), "Progress: Done. Load second file!");
    EXPECT_EQ(Buttons(), File1Ready);

    Restart();
  }
  // Two cases of two boxes each; Boxes is not reset by Restart.
  EXPECT_EQ(user_.Boxes.size(), 4u);
}

TEST_F(WindowTest, FileOverTheSizeLimitIsRefusedBeforeAnyChange) {
  const std::string path1 = folder_.Write("file1.cat", BreedBytes(4, "body", 4));
  // One byte more than StoreCapacity.
  const std::string big = folder_.Write("big.cat", TBytes(StoreCapacity + 1, 'x'));
  user_.ChooseFile(big);
  user_.DismissBox();
  Click(Form1->Button1);
  EXPECT_EQ(LastBox().Text, "Datei zu groß: höchstens 2000000 Bytes erlaubt.");
  EXPECT_EQ(LastBox().Icon, QMessageBox::Critical);
  EXPECT_EQ(Status(), "Progress: ");
  EXPECT_EQ(Buttons(), Start);

  LoadFile1(path1);
  user_.ChooseFile(big);
  user_.DismissBox();
  Click(Form1->Button2);
  // The oversized file 2 is refused before anything changes, so file 1 stays ready.
  EXPECT_EQ(Status(), "Progress: Done. Load second file!");
  EXPECT_EQ(Buttons(), File1Ready);
}

// The bodies "short" and "a longer body" differ in length, so the conversion is refused.
TEST_F(WindowTest, LengthMismatchLeavesFile2Untouched) {
  const TBytes file2 = BreedBytes(10, "a longer body", 10);
  const std::string path2 = folder_.Write("file2.cat", file2);
  LoadFile1(folder_.Write("file1.cat", BreedBytes(10, "short", 10)));
  user_.ChooseFile(path2);
  // Escape closes the box, which requires it to have an escape button.
  user_.DismissBox(Qt::Key_Escape);
  Click(Form1->Button2);

  const TBoxSeen box = LastBox();
  EXPECT_EQ(box.Text, "Progress: Error!");
  EXPECT_EQ(box.Icon, QMessageBox::NoIcon);
  EXPECT_EQ(box.Title, Title);
  EXPECT_EQ(box.Buttons, std::vector<std::string>{"OK"});
  EXPECT_EQ(box.DefaultButton, "OK");
  EXPECT_EQ(box.EscapeButton, "OK");
  // The box appears while the status still says file 2 was loaded; only after it is closed does
  // the status change to NotConverted.
  EXPECT_EQ(box.Status, "Progress: File loaded.");
  EXPECT_EQ(Status(), NotConverted);
  // Even a refused conversion ends in the Converted state, so file 1 has to be loaded again.
  EXPECT_EQ(Buttons(), Converted);
  EXPECT_EQ(ReadBytes(path2), file2);
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"file1.cat", "file2.cat"}));
}

// Each case lacks the region in a different file, and the message names that file.
TEST_F(WindowTest, MissingRegionIsRefusedWithTheFileNamed) {
  const struct {
    const char* what;
    TBytes file1, file2;
    std::string message;
  } cases[] = {
      {"no region in file 1", PatternBytes(40), BreedBytes(3, "body", 3),
       "File 1 has no region from \"; \" to \"talk about me\", so nothing was converted."},
      {"no end marker in file 2", BreedBytes(3, "body", 3), ToBytes("xx; body and no end"),
       "File 2 has no region from \"; \" to \"talk about me\", so nothing was converted."},
  };
  for (const auto& refused : cases) {
    SCOPED_TRACE(refused.what);
    const std::string path2 = folder_.Write("file2.cat", refused.file2);
    LoadFile1(folder_.Write("file1.cat", refused.file1));
    EXPECT_EQ(Status(), "Progress: Done. Load second file!");
    user_.ChooseFile(path2);
    user_.DismissBox();
    Click(Form1->Button2);
    EXPECT_EQ(LastBox().Text, refused.message);
    EXPECT_EQ(LastBox().Icon, QMessageBox::NoIcon);
    EXPECT_EQ(Status(), NotConverted);
    EXPECT_EQ(Buttons(), Converted);
    EXPECT_EQ(ReadBytes(path2), refused.file2);
  }
}

// A failed read of file 1 must not leave a partly filled file 1 that a later conversion could use.
TEST_F(WindowTest, HalfLoadedFile1IsNeverConverted) {
  const TBytes file2 = BreedBytes(4, "BODY", 4);
  const std::string path2 = folder_.Write("file2.cat", file2);
  LoadFile1(folder_.Write("file1.cat", BreedBytes(4, "body", 4)));
  // Reading the start of the program's own memory fails after the open succeeded.
  user_.ChooseFile("/proc/self/mem");
  user_.DismissBox();
  Click(Form1->Button1);
  EXPECT_EQ(LastBox().Icon, QMessageBox::Critical);
  // The status stays at "loading..." and both buttons stay enabled after the failed read.
  EXPECT_EQ(Status(), "Progress: loading...");
  EXPECT_EQ(Buttons(), File1Ready);

  user_.ChooseFile(path2);
  user_.DismissBox();
  Click(Form1->Button2);
  // The conversion is refused instead of writing a file 2 from the partly read file 1.
  EXPECT_EQ(LastBox().Text, "File 1 was not loaded completely. Load it again.");
  EXPECT_EQ(Status(), NotConverted);
  EXPECT_EQ(Buttons(), Converted);
  EXPECT_EQ(ReadBytes(path2), file2);
}

// Checks that the "Saving..." status and the disabled buttons are painted while file 2 still holds
// its loaded bytes, that is, before the save writes to it.
TEST_F(WindowTest, SavingIsShownBeforeTheWriteBegins) {
  const TBytes file2 = BreedBytes(6, "target", 6);
  const std::string path2 = folder_.Write("file2.cat", file2);
  LoadFile1(folder_.Write("file1.cat", BreedBytes(6, "donor!", 6)));

  struct TPaint {
    QWidget* widget;
    bool enabled;
    QString text;
    bool file2AsLoaded;
  };
  std::vector<TPaint> paints;
  // Each paint of a watched widget records its enabled state, its text if it is a label, and
  // whether file 2 on disk is still unchanged; the file is read again on every paint.
  TPaintSpy spy([&](QWidget& widget) {
    auto* label = qobject_cast<QLabel*>(&widget);
    paints.push_back({&widget, widget.isEnabled(), label ? label->text() : QString(),
                      ReadBytes(path2) == file2});
  });
  for (const TControl* control :
       {static_cast<TControl*>(&Form1->Label8), static_cast<TControl*>(&Form1->Button1),
        static_cast<TControl*>(&Form1->Button2)}) {
    spy.Watch(QtWidget(*control));
  }
  LoadFile2(path2);

  // True when some paint of the control, with this state and text, came before file 2 changed on
  // disk.
  auto paintedBeforeWrite = [&](const TControl& control, bool enabled, const QString& text) {
    return std::any_of(paints.begin(), paints.end(), [&](const TPaint& paint) {
      return paint.widget == QtWidget(control) && paint.enabled == enabled && paint.text == text &&
             paint.file2AsLoaded;
    });
  };
  EXPECT_TRUE(paintedBeforeWrite(Form1->Label8, true, "Progress: Breed file converted. Saving..."));
  // Buttons are not labels, so their recorded text is always empty.
  EXPECT_TRUE(paintedBeforeWrite(Form1->Button1, false, ""));
  EXPECT_TRUE(paintedBeforeWrite(Form1->Button2, false, ""));
  // The status line must not show "loading..." for file 2 before the write.
  EXPECT_FALSE(paintedBeforeWrite(Form1->Label8, true, "Progress: loading..."));
  EXPECT_EQ(ReadBytes(path2), BreedBytes(6, "donor!", 6));
  EXPECT_EQ(Status(), "Progress: File saved. Please open Petz.");
}

// After a failed save the window is in the Converted state, and a later conversion with the same
// files works.
TEST_F(WindowTest, FailedSaveReturnsToConverted) {
  const std::string path1 = folder_.Write("file1.cat", BreedBytes(6, "donor!", 6));
  const fs::path targetFolder = folder_.Path() / "target";
  fs::create_directory(targetFolder);
  const TBytes file2 = BreedBytes(6, "target", 6);
  const std::string path2 = folder_.Write("target/file2.cat", file2);

  // The folder of file 2 goes away while the window shows that it is saving.
  bool removed = false;
  // On the first paint that shows "Saving...", file 2's folder is removed, so the save fails after
  // the conversion.
  TPaintSpy spy([&](QWidget&) {
    if (!removed && Status() == "Progress: Breed file converted. Saving...") {
      removed = fs::remove_all(targetFolder) > 0;
    }
  });
  spy.Watch(QtWidget(Form1->Label8));
  LoadFile1(path1);
  user_.ChooseFile(path2);
  user_.DismissBox();
  Click(Form1->Button2);

  ASSERT_TRUE(removed);
  EXPECT_EQ(LastBox().Text, ChangedSinceLoaded);
  EXPECT_EQ(LastBox().Icon, QMessageBox::Critical);
  // Unlike the length-mismatch box, this box appears after the status has already changed to
  // NotConverted.
  EXPECT_EQ(LastBox().Status, NotConverted);
  EXPECT_EQ(Status(), NotConverted);
  EXPECT_EQ(Buttons(), Converted);

  // The folder and file 2 are put back to show that nothing left over from the failure blocks the
  // next conversion.
  fs::create_directory(targetFolder);
  folder_.Write("target/file2.cat", file2);
  LoadFile1(path1);
  LoadFile2(path2);
  EXPECT_EQ(Status(), "Progress: File saved. Please open Petz.");
  EXPECT_EQ(ReadBytes(path2), BreedBytes(6, "donor!", 6));
}

// A keyboard user goes on from "Load File 1" however a conversion ended: it has the focus, and
// Space there starts the next one.
TEST_F(WindowTest, LoadFile1HasTheFocusWhenAConversionEnds) {
  // One conversion ends in each of the three ways: saved, failed save and refused.
  const std::string path1 = folder_.Write("file1.cat", BreedBytes(6, "donor!", 6));
  const struct {
    const char* name;
    TBytes file2;
    bool folderGoes;  // the folder of file 2 goes away while the window saves
    const char* status;
  } cases[] = {
      {"saved", BreedBytes(6, "target", 6), false, "Progress: File saved. Please open Petz."},
      {"failed save", BreedBytes(6, "target", 6), true, NotConverted},
      {"length mismatch", BreedBytes(6, "a longer target", 6), false, NotConverted},
  };
  // Each case restarts the window and uses its own subfolder, named after the case, for file 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    const fs::path targetFolder = folder_.Path() / c.name;
    fs::create_directory(targetFolder);
    const std::string path2 = folder_.Write(std::string(c.name) + "/file2.cat", c.file2);
    bool removed = false;
    // Only the failed-save case removes its folder, on the first paint that shows "Saving...".
    TPaintSpy spy([&](QWidget&) {
      if (c.folderGoes && !removed && Status() == "Progress: Breed file converted. Saving...") {
        removed = fs::remove_all(targetFolder) > 0;
      }
    });
    spy.Watch(QtWidget(Form1->Label8));

    QWidget* window = QtWidget(*Form1);
    user_.ChooseFile(path1);
    QTest::keyClick(QtWidget(Form1->Button1), Qt::Key_Space);
    ASSERT_EQ(window->focusWidget(), QtWidget(Form1->Button2));
    user_.ChooseFile(path2);
    // Compares pointers, which works because both failing cases use the same NotConverted
    // constant; each of them shows one error box.
    if (c.status == NotConverted) {
      user_.DismissBox();
    }
    QTest::keyClick(QtWidget(Form1->Button2), Qt::Key_Space);
    EXPECT_EQ(removed, c.folderGoes);
    EXPECT_EQ(Status(), c.status);
    EXPECT_EQ(Buttons(), Converted);

    // Wherever the conversion ended, the focus goes back to "Load File 1".
    ASSERT_EQ(window->focusWidget(), QtWidget(Form1->Button1));
    user_.CancelFile();
    // Space opens dialog 1, shown by the queued cancel being taken.
    QTest::keyClick(window->focusWidget(), Qt::Key_Space);
  }
}

// Drops must load files exactly as the dialogs do.
TEST_F(WindowTest, DroppedFilesLoadAsIfChosenInTheDialogs) {
  const TBytes file1 = BreedBytes(30, "donor body!", 12, '1');
  const TBytes other1 = BreedBytes(3, "other body!", 3, '3');
  const TBytes file2 = BreedBytes(50, "target body", 7, '2');
  const std::string path1 = folder_.Write("donor.cat", file1);
  const std::string pathOther = folder_.Write("other.dog", other1);
  const std::string path2 = folder_.Write("target.dog", file2);

  // Start: only "Load File 1" takes a file.
  EXPECT_FALSE(Drop(Form1->Button2, path2));
  // The refused drop leaves the status and dialog 2's file name untouched.
  EXPECT_EQ(Status(), "Progress: ");
  EXPECT_EQ(Form1->OpenDialog2.FileName(), "");
  EXPECT_TRUE(Drop(Form1->Button1, pathOther));
  EXPECT_EQ(Status(), "Progress: Done. Load second file!");
  EXPECT_EQ(Buttons(), File1Ready);
  // A dropped file 1 becomes dialog 1's file name, just as a chosen file does.
  EXPECT_EQ(Form1->OpenDialog1.FileName(), pathOther);
  // File 1 ready: file 1 is replaced, then file 2 is converted and saved.
  EXPECT_TRUE(Drop(Form1->Button1, path1));
  EXPECT_EQ(Buttons(), File1Ready);
  EXPECT_TRUE(Drop(Form1->Button2, path2));
  EXPECT_EQ(Status(), "Progress: File saved. Please open Petz.");
  EXPECT_EQ(Buttons(), Converted);
  EXPECT_EQ(Form1->OpenDialog2.FileName(), path2);
  EXPECT_EQ(ReadBytes(path2), BreedBytes(50, "donor body!", 7, '2'));
  EXPECT_EQ(ReadBytes(path1), file1);
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"donor.cat", "other.dog", "target.dog"}));
  // Converted: "Load File 2" takes nothing until file 1 is loaded again.
  folder_.Write("target.dog", file2);
  // File 2 was written back with its old content, so unchanged bytes show that the refused drop
  // saved nothing.
  EXPECT_FALSE(Drop(Form1->Button2, path2));
  EXPECT_EQ(ReadBytes(path2), file2);
  EXPECT_EQ(Status(), "Progress: File saved. Please open Petz.");
  EXPECT_TRUE(Drop(Form1->Button1, path1));
  EXPECT_EQ(Buttons(), File1Ready);

  // The dialogs propose the dropped files next time; a drop onto the rest of the window or of
  // a folder changes nothing.
  QString proposed1, proposed2;
  // value(0) gives an empty string if the dialog selects nothing.
  user_.CancelFile([&](QFileDialog& dialog) { proposed1 = dialog.selectedFiles().value(0); });
  Click(Form1->Button1);
  user_.CancelFile([&](QFileDialog& dialog) { proposed2 = dialog.selectedFiles().value(0); });
  Click(Form1->Button2);
  EXPECT_EQ(proposed1, QString::fromStdString(path1));
  EXPECT_EQ(proposed2, QString::fromStdString(path2));
  const auto data = FileData({path2});
  EXPECT_FALSE(DragAndDrop(*QtWidget(Form1->Label8), *data).Dropped);
  // At (170, 5) the point lies on the group box outside both buttons, which end at x 163 and start
  // at y 16.
  EXPECT_FALSE(DragAndDrop(*QtWidget(Form1->GroupBox1), QPoint(170, 5), *data).Dropped);
  // A folder dropped onto an enabled "Load File 2" is refused.
  EXPECT_FALSE(Drop(Form1->Button2, folder_.Path().string()));
  EXPECT_EQ(Buttons(), File1Ready);
  EXPECT_EQ(ReadBytes(path2), file2);
  EXPECT_TRUE(user_.Boxes.empty());
}

TEST_F(WindowTest, DroppedNameThatIsNotUtf8ConvertsThatFileAndNotItsTwin) {
  const TBytes file1 = BreedBytes(30, "donor body!", 12, '1');
  const TBytes file2 = BreedBytes(50, "target body", 7, '2');
  const TBytes twin = BreedBytes(50, "twin's body", 7, '3');
  const std::string path1 = folder_.Write("donor.cat", file1);
  // "é" in Latin-1, as old archives made on Windows leave it, and the name that holds U+FFFD in
  // place of that byte.
  const std::string path2 = folder_.Write("caf\xe9.dog", file2);
  // The twin's name is the UTF-8 form of U+FFFD, which a lossy decoding of path2's name would
  // produce.
  const std::string twinPath = folder_.Write("caf\xef\xbf\xbd.dog", twin);

  EXPECT_TRUE(Drop(Form1->Button1, path1));
  EXPECT_TRUE(Drop(Form1->Button2, path2));
  EXPECT_EQ(Status(), "Progress: File saved. Please open Petz.");
  // The dialog keeps the dropped name's bytes as they were, not a decoded copy.
  EXPECT_EQ(Form1->OpenDialog2.FileName(), path2);
  EXPECT_EQ(ReadBytes(path2), BreedBytes(50, "donor body!", 7, '2'));
  EXPECT_EQ(ReadBytes(twinPath), twin);

  // Next time the dialog, which shows both names alike, proposes only their folder: the twin
  // picked there is the twin converted.
  folder_.Write("caf\xe9.dog", file2);
  EXPECT_TRUE(Drop(Form1->Button1, path1));
  // The twin is double-clicked by name in the folder the dialog shows.
  user_.PickFile("caf\xef\xbf\xbd.dog");
  Click(Form1->Button2);
  EXPECT_EQ(Status(), "Progress: File saved. Please open Petz.");
  EXPECT_EQ(Form1->OpenDialog2.FileName(), twinPath);
  EXPECT_EQ(ReadBytes(path2), file2);
  // path2 was written back before this step, so its unchanged bytes show that only the twin was
  // converted.
  EXPECT_EQ(ReadBytes(twinPath), BreedBytes(50, "donor body!", 7, '3'));

  // Without the twin the dialog proposes the dropped file; taken as it stands, it is that file.
  std::filesystem::remove(twinPath);
  // Dialog 2's file is set back to the Latin-1 name, since the twin was the last file chosen.
  Form1->OpenDialog2.SetFileName(path2);
  EXPECT_TRUE(Drop(Form1->Button1, path1));
  user_.AcceptFile();
  Click(Form1->Button2);
  EXPECT_EQ(Status(), "Progress: File saved. Please open Petz.");
  EXPECT_EQ(Form1->OpenDialog2.FileName(), path2);
  EXPECT_EQ(ReadBytes(path2), BreedBytes(50, "donor body!", 7, '2'));
  // With the twin removed, only the Latin-1 file and file 1 remain.
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"caf\xe9.dog", "donor.cat"}));
  EXPECT_TRUE(user_.Boxes.empty());
}

TEST_F(WindowTest, TypedWayBackThroughALinkConvertsTheFileThatTheSystemOpens) {
  // Through "link", ".." leads to "elsewhere"; the "t.dog" beside "link" is another file, the one
  // that cleaning the name as text would give.
  fs::create_directories(folder_.Path() / "elsewhere" / "inner");
  // link points into elsewhere/inner, so the system resolves "link/.." to elsewhere, while
  // cleaning the name as text would drop "link/.." and point at folder_ itself.
  fs::create_directory_symlink(folder_.Path() / "elsewhere" / "inner", folder_.Path() / "link");
  const TBytes file2 = BreedBytes(50, "target body", 7, '2');
  const TBytes twin = BreedBytes(50, "twin's body", 7, '3');
  const std::string throughLink = folder_.Write("elsewhere/t.dog", file2);
  const std::string besideLink = folder_.Write("t.dog", twin);
  const std::string typed = folder_.File("link/../t.dog");

  LoadFile1(folder_.Write("donor.cat", BreedBytes(30, "donor body!", 12, '1')));
  LoadFile2(typed);
  EXPECT_EQ(Status(), "Progress: File saved. Please open Petz.");
  // The file name is kept as typed, not cleaned.
  EXPECT_EQ(Form1->OpenDialog2.FileName(), typed);
  EXPECT_EQ(ReadBytes(throughLink), BreedBytes(50, "donor body!", 7, '2'));
  // The file that cleaning the name would give stays untouched.
  EXPECT_EQ(ReadBytes(besideLink), twin);
  EXPECT_TRUE(user_.Boxes.empty());
}

TEST_F(WindowTest, DroppedFileThatFailsShowsWhatTheDialogWould) {
  const std::string path1 = folder_.Write("file1.cat", BreedBytes(10, "short", 10));
  const std::string big = folder_.Write("big.cat", TBytes(StoreCapacity + 1, 'x'));
  const TBytes longer = BreedBytes(10, "a longer body", 10);
  const std::string pathLonger = folder_.Write("longer.cat", longer);

  // The box comes up during the drop, so its step is queued before it.
  user_.DismissBox();
  EXPECT_TRUE(Drop(Form1->Button1, big));
  EXPECT_EQ(LastBox().Text, "Datei zu groß: höchstens 2000000 Bytes erlaubt.");
  EXPECT_EQ(LastBox().Icon, QMessageBox::Critical);
  EXPECT_EQ(LastBox().Title, Title);
  EXPECT_EQ(Status(), "Progress: ");
  EXPECT_EQ(Buttons(), Start);

  EXPECT_TRUE(Drop(Form1->Button1, path1));
  user_.DismissBox();
  EXPECT_TRUE(Drop(Form1->Button2, folder_.File("gone.cat")));
  EXPECT_EQ(LastBox().Text, "Datei nicht gefunden.");
  EXPECT_EQ(Status(), "Progress: Done. Load second file!");
  EXPECT_EQ(Buttons(), File1Ready);

  user_.DismissBox();
  EXPECT_TRUE(Drop(Form1->Button2, pathLonger));
  EXPECT_EQ(LastBox().Text, "Progress: Error!");
  EXPECT_EQ(LastBox().Icon, QMessageBox::NoIcon);
  // The mismatch box appears before the status changes, just as it does through the dialog.
  EXPECT_EQ(LastBox().Status, "Progress: File loaded.");
  EXPECT_EQ(Status(), NotConverted);
  EXPECT_EQ(Buttons(), Converted);
  EXPECT_EQ(ReadBytes(pathLonger), longer);
  // One box for each of the three failed drops.
  EXPECT_EQ(user_.Boxes.size(), 3u);
}

// Drops tried while a dialog, a box or a save is under way must all be refused.
TEST_F(WindowTest, NothingIsDroppedWhileADialogABoxOrASaveIsUnderWay) {
  const std::string path1 = folder_.Write("file1.cat", BreedBytes(6, "donor!", 6));
  const TBytes file2 = BreedBytes(6, "target", 6);
  const std::string path2 = folder_.Write("file2.cat", file2);
  const std::string mismatch = folder_.Write("mismatch.cat", BreedBytes(6, "longer!", 6));
  std::vector<std::pair<std::string, bool>> drops;  // where the window was, and whether it took
  // Tries file 1 on "Load File 1" and file 2 on "Load File 2" and records each result.
  const auto tryDrops = [&](const std::string& where) {
    drops.emplace_back(where + " on Load File 1", Drop(Form1->Button1, path1));
    drops.emplace_back(where + " on Load File 2", Drop(Form1->Button2, path2));
  };

  // The look callback runs while dialog 1 is still open, so these drops happen during the dialog.
  user_.CancelFile([&](QFileDialog&) { tryDrops("in the open dialog of file 1"); });
  Click(Form1->Button1);
  LoadFile1(path1);
  user_.CancelFile([&](QFileDialog&) { tryDrops("in the open dialog of file 2"); });
  Click(Form1->Button2);
  EXPECT_EQ(Buttons(), File1Ready);
  user_.ChooseFile(mismatch);
  // The drops run while the length-mismatch box is up, before it is dismissed with Return.
  user_.DismissBox(Qt::Key_Return, [&] { tryDrops("in the length mismatch box"); });
  Click(Form1->Button2);
  EXPECT_EQ(Buttons(), Converted);

  LoadFile1(path1);
  bool saving = false;
  // The first paint that shows "Saving..." tries the drops in the middle of the save.
  TPaintSpy spy([&](QWidget&) {
    if (!saving && Status() == "Progress: Breed file converted. Saving...") {
      saving = true;
      tryDrops("while saving");
    }
  });
  spy.Watch(QtWidget(Form1->Label8));
  LoadFile2(path2);
  ASSERT_TRUE(saving);
  EXPECT_EQ(Status(), "Progress: File saved. Please open Petz.");
  EXPECT_EQ(ReadBytes(path2), BreedBytes(6, "donor!", 6));

  // Four occasions with two drops each.
  ASSERT_EQ(drops.size(), 8u);
  for (const auto& [where, taken] : drops) {
    EXPECT_FALSE(taken) << where;
  }
  // Only the mismatch box was shown, so none of the refused drops opened a box.
  EXPECT_EQ(user_.Boxes.size(), 1u);
  // The refused drops did not change either dialog's file.
  EXPECT_EQ(Form1->OpenDialog1.FileName(), path1);
  EXPECT_EQ(Form1->OpenDialog2.FileName(), path2);
}

// Runs the application's loop, in which the user clicks "Load File 1" and then "Load File 2"
// and afterClicks runs; true when the program was still running half a minute later.
bool RunClickingBothButtons(const std::function<void()>& afterClicks) {
  // Runs once the loop has started; each click returns only after the dialogs and boxes it opens
  // are closed.
  QTimer::singleShot(0, [&] {
    QTest::mouseClick(QtWidget(Form1->Button1), Qt::LeftButton);
    QTest::mouseClick(QtWidget(Form1->Button2), Qt::LeftButton);
    afterClicks();
  });
  bool stuck = false;
  // A watchdog: if the program is still running after 30 s, it is stopped and counted as stuck.
  QTimer::singleShot(30000, [&] {
    stuck = true;
    Application->Terminate();
  });
  Application->Run();
  // The loop has ended, so Form1 is cleared to keep later code from reaching the window through
  // it.
  Form1 = nullptr;
  return stuck;
}

// Closing the window during the save still finishes the save, and then the program ends.
TEST(WindowRunTest, ClosingWhileSavingEndsTheProgramAfterTheSave) {
  Application->Initialize();
  // The window is created through the application here, not by the fixture, so Application->Run
  // can run it as its main form.
  Application->CreateForm(Form1);
  TTempFolder folder;
  const std::string path1 = folder.Write("file1.cat", BreedBytes(6, "donor!", 6));
  const std::string path2 = folder.Write("file2.cat", BreedBytes(6, "target", 6));
  TUserScript user;
  user.ChooseFile(path1);
  user.ChooseFile(path2);

  bool closedWhileSaving = false;
  // On the first paint of the window that shows "Saving...", the window is closed from inside that
  // paint.
  TPaintSpy spy([&](QWidget& window) {
    if (!closedWhileSaving && CurrentStatus() == "Progress: Breed file converted. Saving...") {
      closedWhileSaving = true;
      window.close();
    }
  });
  spy.Watch(QtWidget(*Form1));
  std::string statusAfterClicks;
  // The status read just after the second click shows that the save had finished before the close
  // took effect.
  const bool stuck = RunClickingBothButtons([&] { statusAfterClicks = CurrentStatus(); });

  EXPECT_TRUE(closedWhileSaving);
  EXPECT_FALSE(stuck);
  EXPECT_EQ(statusAfterClicks, "Progress: File saved. Please open Petz.");
  EXPECT_EQ(ReadBytes(path2), BreedBytes(6, "donor!", 6));
  // No main form remains, so the program ended instead of waiting.
  EXPECT_EQ(Application->MainForm(), nullptr);
  EXPECT_EQ(user.Failures(), std::vector<std::string>{});
}

// A save that fails after the close still shows its error box before the program ends.
TEST(WindowRunTest, ClosingWhileASaveFailsShowsItsErrorBoxBeforeTheEnd) {
  Application->Initialize();
  Application->CreateForm(Form1);
  TTempFolder folder;
  const std::string path1 = folder.Write("file1.cat", BreedBytes(6, "donor!", 6));
  const fs::path targetFolder = folder.Path() / "target";
  fs::create_directory(targetFolder);
  const std::string path2 = folder.Write("target/file2.cat", BreedBytes(6, "target", 6));
  TUserScript user;
  user.ChooseFile(path1);
  user.ChooseFile(path2);
  // The error box of the failed save is dismissed with Return.
  user.DismissBox();

  // The user closes the window while it shows that it is saving, and the save then fails.
  bool closedWhileSaving = false;
  TPaintSpy spy([&](QWidget& window) {
    if (!closedWhileSaving && CurrentStatus() == "Progress: Breed file converted. Saving...") {
      // The folder is removed before the close, so the save that goes on after the close fails.
      closedWhileSaving = fs::remove_all(targetFolder) > 0;
      window.close();
    }
  });
  spy.Watch(QtWidget(*Form1));
  const bool stuck = RunClickingBothButtons([] {});

  EXPECT_TRUE(closedWhileSaving);
  EXPECT_FALSE(stuck);
  // Only the save's error box was shown before the end.
  ASSERT_EQ(user.Boxes.size(), 1u);
  EXPECT_EQ(user.Boxes[0].Text, ChangedSinceLoaded);
  EXPECT_EQ(user.Boxes[0].Icon, QMessageBox::Critical);
  EXPECT_EQ(Application->MainForm(), nullptr);
  EXPECT_EQ(user.Failures(), std::vector<std::string>{});
}

}  // namespace
