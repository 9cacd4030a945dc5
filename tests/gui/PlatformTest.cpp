/*
 * Tests the name filter conversion, plain file names, folder extraction and URL-to-name reading as
 * plain cases, then drives the window's widgets through the PlatformTest fixture. Each fixture
 * test gets a freshly shown 300x100 form and a TUserScript, user_. The test queues the user's
 * reaction to each box or file dialog on user_ before the call that opens it, and the script
 * answers in order. TearDown fails the test if the script recorded any failure while answering.
 * The fixture tests cover error and message boxes, file drops onto a button, label auto-sizing,
 * ProcessMessages, tab order, and the open dialog's filter, side bar, typed and picked names, and
 * proposals.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTimer>
#include <QtTest/QTest>

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "Application.h"
#include "Dialogs.h"
#include "DragAndDrop.h"
#include "FileNames.h"
#include "FilePath.h"
#include "Form.h"
#include "NameFilters.h"
#include "PaintSpy.h"
#include "QtInternals.h"
#include "TempFolder.h"
#include "UserScript.h"

namespace {

// Each case gives a filter in the "description|patterns" form and the Qt name filters it must
// become. For example, "Text|*.txt|All files|*.*" becomes two entries. Semicolons become spaces,
// and a trailing ";" and stray blanks drop out, so "Loose|*.a; *.b;" gives "Loose (*.a *.b)".
// Empty patterns give "(*)", and a description with no "|", or an empty filter, gives no entry at
// all.
TEST(NameFiltersTest, GiveQtOneFilterForEachPair) {
  const struct {
    std::string filter;
    QStringList expected;
  } cases[] = {
      {"Petz breed files (*.cat, *.dog)|*.cat;*.dog",
       {"Petz breed files (*.cat, *.dog) (*.cat *.dog)"}},
      {"Text|*.txt|All files|*.*", {"Text (*.txt)", "All files (*.*)"}},
      {"Loose|*.a; *.b;", {"Loose (*.a *.b)"}},
      {"No patterns|", {"No patterns (*)"}},
      {"A description alone", {}},
      {"", {}},
  };
  for (const auto& test : cases) {
    // All cases run in one loop, so the trace names the filter that failed.
    SCOPED_TRACE(test.filter);
    EXPECT_EQ(QtNameFilters(test.filter), test.expected);
  }
}

TEST(FileNamesTest, PlainFileNameResolvesTheFolderUpToTheLastWayBack) {
  // Expected: a ".." is resolved against the real target of a link, so "link/.." is the folder
  // "elsewhere", not the test's folder. After the last "..", the rest is only tidied of "." and
  // doubled slashes; "inner/link" does not exist and is kept as spelled. Where nothing exists to
  // resolve ("gone"), the name comes back unchanged. A non-UTF-8 byte such as \xe9 passes through
  // as it is.
  TTempFolder folder;
  // Through "link", ".." leads to "elsewhere", not back to the test's folder.
  std::filesystem::create_directories(folder.Path() / "elsewhere" / "inner" / "deeper");
  std::filesystem::create_directory_symlink(folder.Path() / "elsewhere" / "inner",
                                            folder.Path() / "link");
  // Resolving through the link yields a canonical path, so the expected folder is canonical too.
  // Cases with no ".." keep folder.File's own spelling.
  const std::string elsewhere = std::filesystem::canonical(folder.Path() / "elsewhere").string();
  const struct {
    std::string name, plain;
  } cases[] = {
      {folder.File("link/../t.dog"), elsewhere + "/t.dog"},
      {folder.File("link/deeper/../../t.dog"), elsewhere + "/t.dog"},
      {folder.File("link/../inner/./link/x.dog"), elsewhere + "/inner/link/x.dog"},
      {folder.File("link/.."), elsewhere},
      {folder.File("./a//b/./c\xe9.dog"), folder.File("a/b/c\xe9.dog")},
      {folder.File("link/x.dog"), folder.File("link/x.dog")},
      // Nothing there to resolve: kept as it is.
      {folder.File("gone/../t.dog"), folder.File("gone/../t.dog")},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(PlainFileName(test.name), test.plain) << test.name;
  }
}

TEST(FilePathTest, FolderOfAFileIsAllBeforeItsLastSlash) {
  // The folder is all before the last "/". The one exception is a file at the root, whose folder
  // stays "/". A name with no slash, or an empty one, gives "", and non-UTF-8 bytes are kept.
  const struct {
    std::string name, folder;
  } cases[] = {
      {"/home/ostrel/Breeds/tabby.cat", "/home/ostrel/Breeds"},
      {"/tabby.cat", "/"},
      {"/home/caf\xe9/tabby.cat", "/home/caf\xe9"},
      {"Breeds/tabby.cat", "Breeds"},
      {"tabby.cat", ""},
      {"", ""},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(ExtractFileDir(test.name), test.folder) << test.name;
  }
}

// This machine's name, as a file URL may name it.
std::string HostName() {
  // The buffer is zeroed and gethostname gets one byte less than its size, so the result stays
  // NUL-terminated even if the name is cut short. If the call fails, the name is empty.
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

// The desktop's own open dialog gives URLs: each names the file of this machine that its bytes
// spell, or none.
TEST(FileNamesTest, LocalFileNameIsThatOfAFileOfThisMachineByteForByte) {
  // Percent escapes decode to raw bytes, not to UTF-8 characters: %E9 is the single byte \xe9. An
  // empty host, "localhost" in any case or this machine's own name all count as local. Another
  // host, an encoded NUL, another scheme, or a bare "?" or "#" give no name, because QUrl reads
  // "?" as the start of a query and "#" as a fragment.
  const struct {
    QByteArray url;
    const char* name;  // null: none
  } cases[] = {
      {"file:///tmp/caf%E9.dog", "/tmp/caf\xe9.dog"},
      {"file:///tmp/%C3%A9%20x.dog", "/tmp/\xc3\xa9 x.dog"},
      {"file:///tmp/a%3Fb%23c%25.dog", "/tmp/a?b#c%.dog"},
      {"file://localhost/tmp/a.cat", "/tmp/a.cat"},
      {"file://LOCALHOST/tmp/a.cat", "/tmp/a.cat"},
      {"file://" + QByteArray::fromStdString(HostName()) + "/tmp/a.cat", "/tmp/a.cat"},
      {"file://server.invalid/share/a.cat", nullptr},
      {"file:///tmp/a?b.dog", nullptr},
      {"file:///tmp/a#b.dog", nullptr},
      {"file:///tmp/a%00.cat", nullptr},
      {"https://example.org/a.cat", nullptr},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.url.toStdString());
    // fromEncoded takes the bytes as already encoded, so each case controls every escape itself.
    const std::optional<std::string> name = LocalFileName(QUrl::fromEncoded(test.url));
    EXPECT_EQ(name, test.name ? std::optional<std::string>(test.name) : std::nullopt);
  }
}

// The global environment has already initialized the Application once; each test initializes it
// again and then shows its own form. The test waits until the window is exposed, so the clicks and
// drags it sends reach a mapped window.
class PlatformTest : public testing::Test {
 protected:
  void SetUp() override {
    Application->Initialize();
    form_ = std::make_unique<TForm>();
    form_->SetBounds(100, 100, 300, 100);
    form_->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(QtWidget(*form_)));
  }
  // Any step the script recorded as failed, such as a box or dialog it could not handle as queued,
  // fails the test here.
  void TearDown() override { EXPECT_EQ(user_.Failures(), std::vector<std::string>{}); }

  TUserScript user_;
  std::unique_ptr<TForm> form_;
};

// The first click throws a std::runtime_error, the second an int, and the third returns normally.
// The test expects all three clicks to reach the handler and only two boxes to appear. The first
// message gains a trailing period from the program's ErrorBoxText hook. The int carries no
// message, yet its box must still have some text.
TEST_F(PlatformTest, ExceptionFromAHandlerEndsInTheErrorBox) {
  TButton button(*form_);
  button.SetBounds(0, 0, 80, 25);
  int clicks = 0;
  button.OnClick = [&](TObject* sender) {
    EXPECT_EQ(sender, &button);
    if (++clicks == 1) {
      throw std::runtime_error("Versuch hinter dem Dateiende zu lesen");
    }
    if (clicks == 2) {
      throw 42;
    }
  };
  // A screen reader names the stop sign of the box.
  std::vector<std::pair<QAccessible::Role, std::string>> graphics;
  // The first box is inspected through accessibility and then dismissed with Return; the second is
  // dismissed with the script's default.
  user_.DismissBox(Qt::Key_Return, [&] {
    QAccessibleInterface* box =
        QAccessible::queryAccessibleInterface(QApplication::activeModalWidget());
    // Only Graphic children are collected. Expecting exactly one, named "Error", checks that the
    // box's icon has a name a screen reader can speak.
    for (int i = 0; box && i < box->childCount(); ++i) {
      if (QAccessibleInterface* child = box->child(i);
          child && child->role() == QAccessible::Graphic) {
        graphics.emplace_back(child->role(), child->text(QAccessible::Name).toStdString());
      }
    }
  });
  user_.DismissBox();
  for (int i = 0; i < 3; ++i) {
    QTest::mouseClick(QtWidget(button), Qt::LeftButton);
  }
  EXPECT_EQ(clicks, 3);
  EXPECT_EQ(
      graphics,
      (std::vector<std::pair<QAccessible::Role, std::string>>{{QAccessible::Graphic, "Error"}}));
  ASSERT_EQ(user_.Boxes.size(), 2u);
  EXPECT_EQ(user_.Boxes[0].Text, "Versuch hinter dem Dateiende zu lesen.");
  EXPECT_EQ(user_.Boxes[0].Icon, QMessageBox::Critical);
  EXPECT_EQ(user_.Boxes[0].Title, "Ostrel's Quillbrand");
  EXPECT_EQ(user_.Boxes[0].Buttons, std::vector<std::string>{"OK"});
  // A single OK button may sit at most one pixel off the box's centre.
  EXPECT_LE(std::abs(user_.Boxes[0].ButtonOffCentre), 1);
  EXPECT_FALSE(user_.Boxes[0].ButtonHasIcon);
  EXPECT_EQ(user_.Boxes[1].Icon, QMessageBox::Critical);
  EXPECT_FALSE(user_.Boxes[1].Text.empty());
}

// The application decides what its error box says; without it, or where it fails itself, the
// box still shows the exception's message.
TEST_F(PlatformTest, ErrorBoxShowsTheTextThatTheApplicationGives) {
  // The program's hook is saved and restored after the loop, since the Application is shared by
  // every test of the program.
  const TExceptionTextEvent programs = Application->OnExceptionText;
  TButton button(*form_);
  button.SetBounds(0, 0, 80, 25);
  button.OnClick = [](TObject*) { throw std::runtime_error("Datei nicht gefunden"); };
  const struct {
    const char* what;
    TExceptionTextEvent hook;
    std::string shown;
  } cases[] = {
      {"the application's text",
       [](const std::exception& E) { return std::string("<") + E.what() + ">"; },
       "<Datei nicht gefunden>"},
      {"no hook", nullptr, "Datei nicht gefunden"},
      {"a hook that raises",
       [](const std::exception&) -> std::string { throw std::runtime_error("hook"); },
       "Datei nicht gefunden"},
  };
  // Each case installs its hook and queues one dismissal before its click. With no hook, the box
  // shows what() exactly: "Datei nicht gefunden", with no period. A hook that throws falls back to
  // the same text.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    Application->OnExceptionText = test.hook;
    user_.DismissBox();
    QTest::mouseClick(QtWidget(button), Qt::LeftButton);
    ASSERT_FALSE(user_.Boxes.empty());
    EXPECT_EQ(user_.Boxes.back().Text, test.shown);
    EXPECT_EQ(user_.Boxes.back().Icon, QMessageBox::Critical);
  }
  Application->OnExceptionText = programs;
  // The expected count is three, one box per case, with no extra box from the hook that raises.
  EXPECT_EQ(user_.Boxes.size(), 3u);
}

// The rules under test: exactly one local file that is not a folder, even through a link, dropped
// with a copy or link action. A move-only drag is refused. A file that no longer exists is still
// taken, so only being a folder refuses a single name.
TEST_F(PlatformTest, ButtonTakesOneDroppedFileAndRefusesEveryOtherDrag) {
  TTempFolder folder;
  const std::string file = folder.Write("a breed ♥.cat", ToBytes("x"));
  const std::string other = folder.Write("other.txt", ToBytes("y"));
  std::filesystem::create_directory(folder.Path() / "folder.cat");
  std::filesystem::create_directory_symlink(folder.Path() / "folder.cat",
                                            folder.Path() / "link.cat");
  // Through "jump", ".." leads to the folder "deep", not back to the test's folder.
  std::filesystem::create_directories(folder.Path() / "deep" / "inner");
  std::filesystem::create_directory_symlink(folder.Path() / "deep" / "inner",
                                            folder.Path() / "jump");
  folder.Write("deep/x.cat", ToBytes("named"));
  folder.Write("x.cat", ToBytes("another file"));
  TButton button(*form_);
  button.SetBounds(10, 10, 80, 25);
  TLabel label(*form_);
  label.SetBounds(100, 10, 80, 25);
  label.SetCaption("beside");
  std::vector<std::string> dropped;
  button.OnDropFile = [&](TObject* sender, const std::string& fileName) {
    EXPECT_EQ(sender, &button);
    dropped.push_back(fileName);
  };

  // Builds data through Qt's own setUrls, for the web address, foreign host and NUL cases that
  // FileData cannot write.
  auto urls = [](const QList<QUrl>& list) {
    auto data = std::make_unique<QMimeData>();
    data->setUrls(list);
    return data;
  };
  // A path sent as plain text, with no uri-list, must be refused.
  auto text = std::make_unique<QMimeData>();
  text->setText(QString::fromStdString(file));
  const struct {
    const char* what;
    std::unique_ptr<QMimeData> data;
    Qt::DropActions actions;
    // The action the window must report; every case with IgnoreAction expects the drag refused at
    // every step.
    Qt::DropAction taken;  // IgnoreAction: refused
  } cases[] = {
      {"one file", FileData({file}), Qt::CopyAction | Qt::MoveAction, Qt::CopyAction},
      {"any name", FileData({other}), Qt::CopyAction, Qt::CopyAction},
      {"a file gone by now", FileData({folder.File("gone.cat")}), Qt::CopyAction, Qt::CopyAction},
      {"a link only", FileData({file}), Qt::LinkAction, Qt::LinkAction},
      // The path as the system resolves it, not cut short by the text before a "..".
      {"a way back through a link", FileData({folder.File("jump") + "/../x.cat"}), Qt::CopyAction,
       Qt::CopyAction},
      {"a move only", FileData({file}), Qt::MoveAction, Qt::IgnoreAction},
      {"two files", FileData({file, other}), Qt::CopyAction, Qt::IgnoreAction},
      {"the same file twice", FileData({file, file}), Qt::CopyAction, Qt::IgnoreAction},
      {"a folder", FileData({folder.File("folder.cat")}), Qt::CopyAction, Qt::IgnoreAction},
      {"a link to a folder", FileData({folder.File("link.cat")}), Qt::CopyAction, Qt::IgnoreAction},
      {"no files", urls({}), Qt::CopyAction, Qt::IgnoreAction},
      {"a web address", urls({QUrl("https://example.org/a.cat")}), Qt::CopyAction,
       Qt::IgnoreAction},
      {"a file of another host", urls({QUrl("file://server/share/a.cat")}), Qt::CopyAction,
       Qt::IgnoreAction},
      // A name cannot hold a NUL: the part before it would name another file.
      {"a name with a NUL",
       urls({QUrl::fromEncoded(QUrl::fromLocalFile(QString::fromStdString(other)).toEncoded() +
                               "%00.cat")}),
       Qt::CopyAction, Qt::IgnoreAction},
      {"text", std::move(text), Qt::CopyAction, Qt::IgnoreAction},
  };
  for (const auto& drag : cases) {
    SCOPED_TRACE(drag.what);
    dropped.clear();
    // Entered, Moved and Dropped must all agree. A refused drag is already turned away on enter,
    // so the no-drop cursor shows throughout.
    const TDragSeen seen = DragAndDrop(*QtWidget(button), *drag.data, drag.actions);
    const bool taken = drag.taken != Qt::IgnoreAction;
    EXPECT_EQ(seen.Entered, taken);
    EXPECT_EQ(seen.Moved, taken);
    EXPECT_EQ(seen.Dropped, taken);
    EXPECT_EQ(seen.Action, drag.taken);
    if (taken) {
      // For these names, all UTF-8, Qt's own reading of the first URL gives the name the handler
      // must receive.
      const QUrl url = drag.data->urls().front();
      EXPECT_EQ(dropped, std::vector<std::string>{url.toLocalFile().toStdString()});
    } else {
      EXPECT_EQ(dropped, std::vector<std::string>{});
    }
  }

  // Beside the button, on a disabled one, on one without a handler: refused.
  const auto data = FileData({file});
  // Drops beside the button, on the form below it at (5, 80), on the disabled button and on the
  // button with no handler must all be refused. Only after the handler is restored does a drop
  // reach it.
  dropped.clear();
  EXPECT_FALSE(DragAndDrop(*QtWidget(label), *data).Entered);
  EXPECT_FALSE(DragAndDrop(*QtWidget(*form_), QPoint(5, 80), *data).Entered);
  button.SetEnabled(false);
  EXPECT_FALSE(DragAndDrop(*QtWidget(button), *data).Entered);
  button.SetEnabled(true);
  const TDropFileEvent handler = button.OnDropFile;
  button.OnDropFile = nullptr;
  EXPECT_FALSE(DragAndDrop(*QtWidget(button), *data).Entered);
  button.OnDropFile = handler;
  EXPECT_EQ(dropped, std::vector<std::string>{});
  EXPECT_TRUE(DragAndDrop(*QtWidget(button), *data).Dropped);
  EXPECT_EQ(dropped, std::vector<std::string>{file});
}

TEST_F(PlatformTest, DroppedNameReachesTheHandlerByteForByte) {
  TTempFolder folder;
  // Twins: a name that is not UTF-8 and the one that holds U+FFFD in place of its byte, which is
  // what reading it as UTF-8 gives.
  std::filesystem::create_directory(folder.Path() / "\xe9-folder.cat");
  folder.Write("\xef\xbf\xbd-folder.cat", ToBytes("a file"));
  folder.Write("\xe9-file.cat", ToBytes("a file"));
  std::filesystem::create_directory(folder.Path() / "\xef\xbf\xbd-file.cat");
  TButton button(*form_);
  button.SetBounds(10, 10, 80, 25);
  std::vector<std::string> dropped;
  button.OnDropFile = [&](TObject*, const std::string& fileName) { dropped.push_back(fileName); };

  // The test folder's path is percent-encoded with "/" kept and ends in a slash, so each case
  // appends only its name.
  const QByteArray inFolder =
      "file://" + QByteArray::fromStdString(folder.Path().string()).toPercentEncoding("/") + "/";
  const struct {
    const char* what;
    QByteArray encoded;  // the name in the URL, as the file manager wrote it
    const char* name;    // the name that reaches the handler; null: refused
  } cases[] = {
      {"a Latin-1 byte", "%E9.dog", "\xe9.dog"},
      {"bytes that UTF-8 never has", "%FF%FE%80.cat", "\xff\xfe\x80.cat"},
      {"UTF-8", "%C3%A9.dog", "\xc3\xa9.dog"},
      {"a character as it stands", "\xc3\xa9.dog", "\xc3\xa9.dog"},
      {"U+FFFD itself", "%EF%BF%BD.dog", "\xef\xbf\xbd.dog"},
      {"a percent sign and reserved characters", "100%25%20%23%3F.dog", "100% #?.dog"},
      {"a file whose twin is a folder", "%E9-file.cat", "\xe9-file.cat"},
      {"a folder whose twin is a file", "%E9-folder.cat", nullptr},
      {"a NUL after a Latin-1 byte", "%E9%00.cat", nullptr},
      {"a Latin-1 byte that the source did not escape", "\xe9.dog", "\xe9.dog"},
      {"a question mark that the source did not escape, which begins a query", "a?b.dog", nullptr},
      {"a number sign that the source did not escape, which begins a fragment", "a#b.dog", nullptr},
  };
  for (const auto& drag : cases) {
    SCOPED_TRACE(drag.what);
    dropped.clear();
    // With a comment, and a NUL at the end, as some sources send it.
    const auto data =
        UriListData("# dragged\r\n" + inFolder + drag.encoded + QByteArray("\r\n\0", 3));
    const TDragSeen seen = DragAndDrop(*QtWidget(button), *data);
    EXPECT_EQ(seen.Dropped, drag.name != nullptr);
    // The expected name is the test folder joined with the case's raw bytes: the name the file
    // manager meant, byte for byte.
    EXPECT_EQ(dropped, drag.name ? std::vector<std::string>{folder.File(drag.name)}
                                 : std::vector<std::string>{});
  }
}

// A file of this machine's may be named with a host: "localhost" or the machine's own name.
TEST_F(PlatformTest, DroppedFileOfThisMachineIsTakenWhateverItsHostIsCalled) {
  TTempFolder folder;
  const std::string file = folder.Write("a.cat", ToBytes("x"));
  // An upper-cased copy of the host name checks that this machine's name is matched whatever its
  // case.
  std::string upperHost = HostName();
  for (char& c : upperHost) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  TButton button(*form_);
  button.SetBounds(10, 10, 80, 25);
  std::vector<std::string> dropped;
  button.OnDropFile = [&](TObject*, const std::string& fileName) { dropped.push_back(fileName); };
  // Accepted hosts are empty, "localhost" in any case or with %68 standing for "h", and this
  // machine's name in either case. A port, another host, or this machine's name with an added
  // suffix are refused.
  const struct {
    std::string host;
    bool taken;
  } cases[] = {
      {"", true},
      {"localhost", true},
      {"LocalHost", true},
      {"local%68ost", true},
      {HostName(), true},
      {upperHost, true},
      {"server.invalid", false},
      {"localhost:8080", false},
      {HostName() + ".invalid", false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.host);
    dropped.clear();
    const auto data = UriListData(QByteArray::fromStdString("file://" + test.host) +
                                  QByteArray::fromStdString(file).toPercentEncoding("/") + "\r\n");
    EXPECT_EQ(DragAndDrop(*QtWidget(button), *data).Dropped, test.taken);
    EXPECT_EQ(dropped, test.taken ? std::vector<std::string>{file} : std::vector<std::string>{});
  }
}

TEST_F(PlatformTest, NothingIsDroppedWhileAHandlerOrABoxRuns) {
  TTempFolder folder;
  const auto data = FileData({folder.Write("a.cat", ToBytes("x"))});
  TButton button(*form_);
  button.SetBounds(10, 10, 80, 25);
  std::vector<TDragSeen> seen;
  const auto drag = [&] { seen.push_back(DragAndDrop(*QtWidget(button), *data)); };
  int drops = 0;
  // The drop handler shows a box, so every later drop also opens a box.
  button.OnDropFile = [&](TObject*, const std::string&) {
    ++drops;
    ShowMessage("dropped");
  };
  // Inside the click handler, three drags are tried. The first is direct. The second is queued on
  // a zero-delay timer, so it runs inside ProcessMessages, still within the handler. The third
  // comes from the "clicked" box's dismissal.
  button.OnClick = [&](TObject*) {
    drag();
    QTimer::singleShot(0, drag);
    Application->ProcessMessages();
    ShowMessage("clicked");
  };
  // Four boxes are queued: "clicked", two "dropped" and "outside any handler". Each dismissal
  // first drags onto the button while its box is up.
  for (int box = 0; box < 4; ++box) {
    user_.DismissBox(Qt::Key_Return, drag);
  }

  QTest::mouseClick(QtWidget(button), Qt::LeftButton);
  // All three drags made during the click are refused, so no drop reaches the handler.
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(drops, 0);
  // Outside any handler the drop is taken; its "dropped" box adds a fourth refused drag. The
  // message outside any handler adds a fifth, and the second taken drop's box a sixth. That makes
  // 4 boxes and 6 refusals.
  EXPECT_TRUE(DragAndDrop(*QtWidget(button), *data).Dropped);
  EXPECT_EQ(drops, 1);
  ShowMessage("outside any handler");
  EXPECT_TRUE(DragAndDrop(*QtWidget(button), *data).Dropped);
  EXPECT_EQ(drops, 2);

  ASSERT_EQ(user_.Boxes.size(), 4u);
  ASSERT_EQ(seen.size(), 6u);
  for (const TDragSeen& refused : seen) {
    EXPECT_FALSE(refused.Entered);
    EXPECT_FALSE(refused.Dropped);
  }
}

TEST_F(PlatformTest, ExceptionFromADropEndsInTheErrorBox) {
  // x.cat is never written. A missing file is still taken on drop, so the handler runs and its
  // exception reaches the error box with the period the program's hook adds.
  TTempFolder folder;
  TButton button(*form_);
  button.SetBounds(10, 10, 80, 25);
  button.OnDropFile = [](TObject*, const std::string&) {
    throw std::runtime_error("Datei nicht gefunden");
  };
  user_.DismissBox();
  EXPECT_TRUE(DragAndDrop(*QtWidget(button), *FileData({folder.File("x.cat")})).Dropped);
  ASSERT_EQ(user_.Boxes.size(), 1u);
  EXPECT_EQ(user_.Boxes[0].Text, "Datei nicht gefunden.");
  EXPECT_EQ(user_.Boxes[0].Icon, QMessageBox::Critical);
}

// The box text is plain: tags and "<" show literally. With no icon and a single OK button, that
// button is both the default and the escape button, so Escape dismisses it.
TEST_F(PlatformTest, SimpleMessageShowsItsTextAsWritten) {
  user_.DismissBox(Qt::Key_Escape);
  ShowMessage("<b>1 < 2</b>");
  ASSERT_EQ(user_.Boxes.size(), 1u);
  EXPECT_EQ(user_.Boxes[0].Text, "<b>1 < 2</b>");
  EXPECT_EQ(user_.Boxes[0].Icon, QMessageBox::NoIcon);
  EXPECT_EQ(user_.Boxes[0].Title, "Ostrel's Quillbrand");
  EXPECT_EQ(user_.Boxes[0].DefaultButton, "OK");
  EXPECT_EQ(user_.Boxes[0].EscapeButton, "OK");
  EXPECT_EQ(user_.Boxes[0].Buttons, std::vector<std::string>{"OK"});
  EXPECT_LE(std::abs(user_.Boxes[0].ButtonOffCentre), 1);
  EXPECT_FALSE(user_.Boxes[0].ButtonHasIcon);
}

// The size is checked right after SetCaption, before any events run, so auto-size refits at once.
// Painting waits for the loop. Width may exceed the text's advance by at most 2 pixels, and height
// must stay under two lines. Left and top never move.
TEST_F(PlatformTest, AutoSizedLabelFitsOneLineAndPaintsOnlyInTheLoop) {
  TLabel label(*form_);
  label.SetBounds(10, 20, 5, 5);
  label.SetAutoSize(true);
  int paints = 0;
  TPaintSpy spy([&](QWidget&) { ++paints; });
  spy.Watch(QtWidget(label));
  Application->ProcessMessages();

  const QFontMetrics metrics(QtWidget(label)->font());
  for (const char* text : {"A", "A much longer caption than before", "Short"}) {
    SCOPED_TRACE(text);
    const int paintsBefore = paints;
    label.SetCaption(text);
    EXPECT_EQ(paints, paintsBefore);
    EXPECT_GE(label.Width(), metrics.horizontalAdvance(text));
    EXPECT_LE(label.Width(), metrics.horizontalAdvance(text) + 2);
    EXPECT_GE(label.Height(), metrics.height());
    EXPECT_LT(label.Height(), 2 * metrics.height());
    EXPECT_EQ(label.Left(), 10);
    EXPECT_EQ(label.Top(), 20);
    Application->ProcessMessages();
    EXPECT_GT(paints, paintsBefore);
  }
  // "Short" is already the caption after the loop, so the test expects setting it again to keep
  // the 300 width that SetBounds gave. The font change below then refits the label narrower.
  label.SetBounds(10, 20, 300, 40);
  label.SetCaption("Short");
  EXPECT_EQ(label.Width(), 300);

  label.SetFont({"Liberation Serif", 22, ""});
  const QFontMetrics larger(QtWidget(label)->font());
  EXPECT_GE(label.Height(), larger.height());
  EXPECT_GE(label.Width(), larger.horizontalAdvance("Short"));
  EXPECT_LT(label.Width(), 300);

  // Without auto-size, a label keeps its 50-pixel width however wide its caption is.
  TLabel fixed(*form_);
  fixed.SetBounds(10, 60, 50, 14);
  fixed.SetCaption("A caption wider than fifty pixels");
  EXPECT_EQ(fixed.Width(), 50);
}

// The zero-delay timer fires inside ProcessMessages, but the 60-second one does not;
// ProcessMessages never waits.
TEST_F(PlatformTest, ProcessMessagesDispatchesWhatIsQueuedWithoutWaiting) {
  bool queued = false;
  bool later = false;
  QTimer::singleShot(0, [&] { queued = true; });
  QTimer::singleShot(60000, [&] { later = true; });
  Application->ProcessMessages();
  EXPECT_TRUE(queued);
  EXPECT_FALSE(later);
}

// Tab order 0 belongs to the disabled button, so focus starts on third (order 1). Tab moves to
// first (order 2) and then wraps back to third, skipping second. Disabling a button leaves its
// TabOrder at 0.
TEST_F(PlatformTest, TabOrderDecidesTheFocusChain) {
  TButton first(*form_), second(*form_), third(*form_);
  first.SetTabOrder(2);
  second.SetTabOrder(0);
  third.SetTabOrder(1);
  second.SetEnabled(false);
  EXPECT_FALSE(second.Enabled());
  EXPECT_EQ(second.TabOrder(), 0);
  form_->Show();
  QWidget* window = QtWidget(*form_);
  EXPECT_EQ(window->focusWidget(), QtWidget(third));
  QTest::keyClick(QtWidget(third), Qt::Key_Tab);
  EXPECT_EQ(window->focusWidget(), QtWidget(first));
  QTest::keyClick(QtWidget(first), Qt::Key_Tab);
  EXPECT_EQ(window->focusWidget(), QtWidget(third));
}

// The filter is kept exactly as set. The dialog shows its description and splits "*.cat;*.dog"
// into two name filters. Cancelling leaves FileName as the old file.
TEST_F(PlatformTest, OpenDialogShowsTheFilterAndTakesAnyName) {
  TTempFolder folder;
  TOpenDialog dialog(*form_);
  dialog.SetFilter("Petz breed files (*.cat, *.dog)|*.cat;*.dog");
  EXPECT_EQ(dialog.Filter(), "Petz breed files (*.cat, *.dog)|*.cat;*.dog");
  const std::string old = folder.Write("old.cat", ToBytes("x"));
  dialog.SetFileName(old);

  QString shownFilter;
  QStringList patterns;
  user_.CancelFile([&](QFileDialog& shown) {
    shownFilter = shown.findChild<QComboBox*>("fileTypeCombo")->currentText();
    patterns = shown.findChild<QFileSystemModel*>()->nameFilters();
  });
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(shownFilter, "Petz breed files (*.cat, *.dog)");
  EXPECT_EQ(patterns, (QStringList{"*.cat", "*.dog"}));
  EXPECT_EQ(dialog.FileName(), old);

  // A name typed alone is taken in the folder that the dialog shows.
  user_.ChooseFile("new.dog");
  // new.dog does not exist and is still taken, joined to the folder of the old file that the
  // dialog showed.
  EXPECT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.FileName(), folder.File("new.dog"));
}

// A player with Petz under wine finds the prefix's drive C and the game's folder in the side bar,
// since the dialog hides the dot folder ~/.wine.
TEST_F(PlatformTest, OpenDialogOffersTheWinePrefixAndTheGameInItsSideBar) {
  // A folder is listed as the game when it holds Resource/Catz or resource/dogz. "Other/Game",
  // which has a Resource folder but neither of these, is left out. With WINEPREFIX set, only that
  // prefix's drive_c is offered; a HOME that does not exist offers nothing.
  const TTempFolder home;
  const std::filesystem::path driveC = home.Path() / ".wine" / "drive_c";
  const std::filesystem::path game = driveC / "Program Files (x86)" / "PF.Magic" / "Petz 4";
  std::filesystem::create_directories(game / "Resource" / "Catz");
  std::filesystem::create_directories(driveC / "Program Files" / "Other" / "Game" / "Resource");
  std::filesystem::create_directories(driveC / "Program Files" / "Petz 3" / "resource" / "dogz");
  const std::filesystem::path prefix = home.Path() / "other prefix" / "drive_c";
  std::filesystem::create_directories(prefix);
  const struct {
    std::string home;
    std::string wineprefix;  // unset where empty
    std::vector<std::filesystem::path> places;
  } cases[] = {
      {home.Path().string(), "", {driveC, game, driveC / "Program Files" / "Petz 3"}},
      {home.Path().string(), prefix.parent_path().string(), {prefix}},
      {"/nonexistent", "", {}},
  };
  // HOME is saved and set back after the loop, and WINEPREFIX is unset.
  const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home + " " + c.wineprefix);
    setenv("HOME", c.home.c_str(), 1);
    if (!c.wineprefix.empty()) {
      setenv("WINEPREFIX", c.wineprefix.c_str(), 1);
    } else {
      unsetenv("WINEPREFIX");
    }
    QList<QUrl> shown;
    user_.CancelFile([&](QFileDialog& dialog) { shown = dialog.sidebarUrls(); });
    TOpenDialog dialog(*form_);
    EXPECT_FALSE(dialog.Execute());
    std::vector<std::filesystem::path> wine;
    for (const QUrl& url : shown) {
      const std::string path = url.toLocalFile().toStdString();
      // Only entries under the temporary home are compared; the side bar's other entries are
      // skipped.
      if (path.rfind(home.Path().string() + "/", 0) == 0) {
        wine.emplace_back(path);
      }
    }
    EXPECT_EQ(wine, c.places);
    // The first side bar entry must stay Qt's empty file URL, ahead of any wine place.
    EXPECT_EQ(shown.value(0), QUrl("file:"));
  }
  setenv("HOME", savedHome.c_str(), 1);
  unsetenv("WINEPREFIX");
}

// A typed name is joined to the shown folder and keeps its "..". Opening it then goes through the
// link to elsewhere/t.dog, the file the system means. Collapsing the text would give the other
// t.dog beside the link. "~/" expands to the home folder, and a name that does not exist is taken.
TEST_F(PlatformTest, OpenDialogTakesATypedNameAsTheSystemResolvesIt) {
  TTempFolder folder;
  // Through "link", ".." leads to "elsewhere"; the "t.dog" beside "link" is another file.
  std::filesystem::create_directories(folder.Path() / "elsewhere" / "inner");
  std::filesystem::create_directory_symlink(folder.Path() / "elsewhere" / "inner",
                                            folder.Path() / "link");
  folder.Write("elsewhere/t.dog", ToBytes("through the link"));
  folder.Write("t.dog", ToBytes("beside the link"));
  const std::string old = folder.Write("old.cat", ToBytes("x"));
  TOpenDialog dialog(*form_);
  const struct {
    std::string typed, chosen;
  } cases[] = {
      {"link/../t.dog", folder.File("link/../t.dog")},
      {folder.File("link/../t.dog"), folder.File("link/../t.dog")},
      {"t.dog", folder.File("t.dog")},
      {"caf\xc3\xa9.dog", folder.File("caf\xc3\xa9.dog")},
      {"~/t.dog", QDir::homePath().toStdString() + "/t.dog"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.typed);
    // Setting the proposal again before each case brings the dialog back to the test's folder.
    dialog.SetFileName(old);  // the dialog shows the test's folder
    user_.ChooseFile(test.typed);
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName(), test.chosen);
  }
}

TEST_F(PlatformTest, OpenDialogTakesAFilePickedInItsList) {
  TTempFolder folder;
  std::filesystem::create_directories(folder.Path() / "elsewhere" / "inner");
  std::filesystem::create_directory_symlink(folder.Path() / "elsewhere" / "inner",
                                            folder.Path() / "link");
  const std::string here = folder.Write("old.cat", ToBytes("x"));
  folder.Write("other.dog", ToBytes("y"));
  const std::string throughLink = folder.Write("link/old.cat", ToBytes("x"));
  folder.Write("link/other.dog", ToBytes("y"));
  TOpenDialog dialog(*form_);
  // The folder as the dialog shows it, also when a link leads there.
  for (const std::string& proposed : {here, throughLink}) {
    SCOPED_TRACE(proposed);
    dialog.SetFileName(proposed);
    user_.PickFile("other.dog");
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName(),
              (std::filesystem::path(proposed).parent_path() / "other.dog").string());
  }
}

TEST_F(PlatformTest, OpenDialogProposalTakenAsItStandsIsTheProposedFile) {
  TTempFolder folder;
  std::filesystem::create_directories(folder.Path() / "elsewhere" / "inner");
  std::filesystem::create_directory_symlink(folder.Path() / "elsewhere" / "inner",
                                            folder.Path() / "link");
  std::filesystem::create_directory_symlink(folder.Path() / "gone", folder.Path() / "dangling");
  folder.Write("elsewhere/t.dog", ToBytes("through the link"));
  folder.Write("t.dog", ToBytes("beside the link"));
  std::filesystem::create_directory(folder.Path() / "latin");
  folder.Write("latin/caf\xe9.dog", ToBytes("Latin-1"));
  // Quotes in the name box stand for a list of names, here "b.dog".
  folder.Write("Copy of \"b.dog\".dog", ToBytes("copy"));
  folder.Write("b.dog", ToBytes("b"));
  const std::string here = folder.Path().string();
  const std::string elsewhere = std::filesystem::canonical(folder.Path() / "elsewhere").string();
  const struct {
    const char* what;
    std::string proposed;
    // Accepted unchanged, FileName is the proposal byte for byte, whatever the dialog showed.
    // "link/.." shows the resolved folder. A dangling link falls back to the test folder. A
    // non-UTF-8 name shows U+FFFD in place of its byte, and a quoted name shows as one name.
    std::string folder, name;  // as the dialog shows them
  } cases[] = {
      {"a plain name", folder.File("t.dog"), here, "t.dog"},
      {"a way back through a link", folder.File("link/../t.dog"), elsewhere, "t.dog"},
      {"a way back through a link whose folder is gone", folder.File("dangling/../t.dog"), here,
       "t.dog"},
      {"a name that is not UTF-8", folder.File("latin/caf\xe9.dog"), here + "/latin",
       "caf\xef\xbf\xbd.dog"},
      {"a name with quotes", folder.File("Copy of \"b.dog\".dog"), here, "Copy of \"b.dog\".dog"},
  };
  TOpenDialog dialog(*form_);
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    dialog.SetFileName(test.proposed);
    std::string shownFolder, shownName;
    user_.AcceptFile([&](QFileDialog& shown) {
      shownFolder = shown.directory().absolutePath().toStdString();
      shownName = shown.findChild<QLineEdit*>("fileNameEdit")->text().toStdString();
    });
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.FileName(), test.proposed);
    EXPECT_EQ(shownFolder, test.folder);
    EXPECT_EQ(shownName, test.name);
  }
}

// Passing through the dialog's list with the keyboard picks nothing: the proposal is still taken
// as it stands, though the dialog itself selected the "b.dog" that its quotes name.
TEST_F(PlatformTest, OpenDialogProposalStaysTheProposalWhenTheFocusPassesThroughItsList) {
  TTempFolder folder;
  const std::string copy = folder.Write("Copy of \"b.dog\".dog", ToBytes("copy"));
  folder.Write("b.dog", ToBytes("b"));
  TOpenDialog dialog(*form_);
  dialog.SetFileName(copy);
  user_.AcceptFile([&](QFileDialog& shown) {
    auto* list = shown.findChild<QListView*>("listView");
    ASSERT_NE(list, nullptr);
    // The file system model fills the list in the background, so the test waits up to two seconds
    // for both files to be listed before moving focus.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 2; }, 2000));
    list->setFocus();
    // Each key is clicked on its own, Shift and then Tab, before focus goes back to the name box;
    // the proposal must still win.
    for (const Qt::Key key : {Qt::Key_Shift, Qt::Key_Tab}) {
      QTest::keyClick(list, key);
    }
    shown.findChild<QLineEdit*>("fileNameEdit")->setFocus();
  });
  EXPECT_TRUE(dialog.Execute());
  EXPECT_EQ(dialog.FileName(), copy);
}

// The dialog cannot tell a name that is not UTF-8 from its twin, the name that holds U+FFFD in
// place of the byte: beside the twin it proposes only the folder, and what is picked is picked.
TEST_F(PlatformTest, OpenDialogProposesOnlyTheFolderOfANameBesideItsTwin) {
  // With the twin beside it, the non-UTF-8 proposal shows only its folder and an empty name box.
  // Picking the twin returns the twin's own name.
  TTempFolder folder;
  const std::string latin = folder.Write("caf\xe9.dog", ToBytes("Latin-1"));
  const std::string twin = folder.Write("caf\xef\xbf\xbd.dog", ToBytes("twin"));
  TOpenDialog dialog(*form_);
  dialog.SetFileName(latin);
  std::string shownFolder, shownName;
  user_.PickFile("caf\xef\xbf\xbd.dog", [&](QFileDialog& shown) {
    shownFolder = shown.directory().absolutePath().toStdString();
    shownName = shown.findChild<QLineEdit*>("fileNameEdit")->text().toStdString();
  });
  EXPECT_TRUE(dialog.Execute());
  EXPECT_EQ(shownFolder, folder.Path().string());
  EXPECT_EQ(shownName, "");
  EXPECT_EQ(dialog.FileName(), twin);
}

}  // namespace
