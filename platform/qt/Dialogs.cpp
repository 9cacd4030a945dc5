#include "Dialogs.h"

#include <QAbstractItemView>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "ApplicationImpl.h"
#include "ControlImpl.h"
#include "FileNames.h"
#include "MessageBox.h"
#include "NameFilters.h"
#include "ScreenPlacement.h"
#include "WinePlaces.h"

namespace {

class TPlacedFileDialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;

 protected:
  void showEvent(QShowEvent* event) override {
    QFileDialog::showEvent(event);
    PlaceOnScreen(*this, 1.0 / 3);
  }
};

namespace fs = std::filesystem;

// The file chosen in dialog, as the system opens the name that the user typed or picked; nothing
// when the dialog gave no local file.
std::optional<std::string> ChosenFile(QFileDialog& dialog) {
  auto* list = dialog.findChild<QAbstractItemView*>("listView");
  if (!list) {
    // The desktop's own dialog gives URLs, read byte for byte (Qt's GTK dialog has put U+FFFD
    // in place of each byte that is not UTF-8 already).
    const QList<QUrl> urls = dialog.selectedUrls();
    return urls.isEmpty() ? std::nullopt : LocalFileName(urls.front());
  }
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) {
    return std::nullopt;
  }
  QString file = chosen.front();
  // For a typed name Qt's own dialog gives the file that its completion selected in the list,
  // found by cleaning the name as text: "link/../t.dog" became the "t.dog" beside "link", not
  // the one that the system opens through the link. Without the selection it gives the name as
  // typed, which is meant wherever the selection is no more than that name cleaned.
  list->selectionModel()->clearSelection();
  const QStringList typed = dialog.selectedFiles();
  if (!typed.isEmpty() && QDir::cleanPath(typed.front()) == file) {
    file = typed.front();
  }
  std::error_code error;
  const fs::path path = fs::absolute(FileNameBytes(file), error);
  return error ? std::nullopt : std::optional<std::string>(path.string());
}

// Notes whether the user clicked or typed in the dialog's lists of files: a file picked there
// may be accepted while the name box still shows the proposal, and the dialog selects files of
// its own accord as it reads the name box (the "b.dog" of a name that holds "\"b.dog\"").
class TListUse : public QObject {
 public:
  explicit TListUse(QFileDialog& dialog) : QObject(&dialog) {
    for (const char* name : {"listView", "treeView"}) {
      if (auto* view = dialog.findChild<QAbstractItemView*>(name)) {
        view->installEventFilter(this);
        view->viewport()->installEventFilter(this);
      }
    }
  }

  bool Used() const { return used_; }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    const QEvent::Type type = event->type();
    used_ = used_ || type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
            (type == QEvent::KeyPress && Picks(*static_cast<QKeyEvent*>(event)));
    return false;
  }

 private:
  // Whether a key may pick a file in a list: every key but those that only pass the focus on or
  // modify another.
  static bool Picks(const QKeyEvent& key) {
    switch (key.key()) {
      case Qt::Key_Tab:
      case Qt::Key_Backtab:
      case Qt::Key_Shift:
      case Qt::Key_Control:
      case Qt::Key_Alt:
      case Qt::Key_AltGr:
      case Qt::Key_Meta:
      case Qt::Key_Super_L:
      case Qt::Key_Super_R:
      case Qt::Key_CapsLock:
      case Qt::Key_Escape:
        return false;
      default:
        return true;
    }
  }

  bool used_ = false;
};

}  // namespace

class TOpenDialog::TImpl {
 public:
  explicit TImpl(TWinControl& ownerControl) : owner(ownerControl.Impl().Widget()) {}

  QPointer<QWidget> owner;
};

TOpenDialog::TOpenDialog(TWinControl& owner) : impl_(std::make_unique<TImpl>(owner)) {}

TOpenDialog::~TOpenDialog() = default;

bool TOpenDialog::Execute() {
  TPlacedFileDialog dialog(impl_->owner ? impl_->owner->window() : DialogParent());
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // Any name may be typed, also one of a file that does not exist; loading it then fails.
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  // Qt's own dialog, also where the desktop offers its own: GTK's (through Qt's platform theme)
  // selects the first file of the folder, so Enter takes a file that the player never chose,
  // and it takes no side bar of the program's nor a name that is not UTF-8.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // A player with Petz under wine finds the prefix, which the dialog hides as a dot folder.
  // Qt's own places, the computer and the home, come first; the dialog would otherwise start
  // from those that the last one showed.
  QList<QUrl> places{QUrl("file:"), QUrl::fromLocalFile(QDir::homePath())};
  for (const std::string& place : WinePlaces()) {
    places.append(QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(place))));
  }
  dialog.setSidebarUrls(places);
  const QStringList filters = QtNameFilters(filter_);
  if (!filters.isEmpty()) {
    dialog.setNameFilters(filters);
  }
  // What the dialog shows of the last file: its folder, and its name in the name box.
  QString proposedFolder;
  QString proposedName;
  auto* nameBox = dialog.findChild<QLineEdit*>("fileNameEdit");
  const auto* listUse = new TListUse(dialog);
  if (!fileName_.empty()) {
    const std::string plain = PlainFileName(fileName_);
    const QString spelled = QFile::decodeName(QByteArray::fromStdString(plain));
    // A name that the dialog cannot spell (one that is not UTF-8) whose spelling is another
    // file's: the dialog could not tell the two apart, so it shows only the folder.
    std::error_code error;
    if (FileNameBytes(spelled) != plain && fs::exists(FileNameBytes(spelled), error)) {
      dialog.setDirectory(
          QFile::decodeName(QByteArray::fromStdString(fs::path(plain).parent_path().string())));
    } else {
      dialog.selectFile(spelled);
    }
    proposedFolder = dialog.directory().absolutePath();
    proposedName = nameBox ? nameBox->text() : QString();
  } else if (const QString folder = QFile::decodeName(QByteArray::fromStdString(initialDir_));
             !folder.isEmpty() && FileNameBytes(folder) == initialDir_) {
    // A folder that the dialog cannot spell is one that it cannot open either.
    dialog.setDirectory(folder);
  }
  if (dialog.exec() != QDialog::Accepted) {
    return false;
  }
  // Accepted as it stands, the proposal is the last file, by its own bytes: Qt would read the
  // name again as text, taking quotes for a list of names, cleaning a "..", losing a byte that
  // is not UTF-8.
  if (nameBox && !proposedName.isEmpty() && nameBox->text() == proposedName &&
      dialog.directory().absolutePath() == proposedFolder && !listUse->Used()) {
    return true;
  }
  const std::optional<std::string> chosen = ChosenFile(dialog);
  if (!chosen) {
    return false;
  }
  fileName_ = *chosen;
  return true;
}

void ShowMessage(const std::string& text) {
  ShowBox(QMessageBox::NoIcon, QtText(text));
}

bool ConfirmMessage(const std::string& text) {
  return AskBox(QtText(text));
}
