#include "Dialogs.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QItemSelectionModel>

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
  const QStringList filters = QtNameFilters(filter_);
  if (!filters.isEmpty()) {
    dialog.setNameFilters(filters);
  }
  std::string proposal;  // the proposed file as the dialog spells it
  if (!fileName_.empty()) {
    const QString shown = QFile::decodeName(QByteArray::fromStdString(PlainFileName(fileName_)));
    dialog.selectFile(shown);
    proposal = FileNameBytes(shown);
  }
  if (dialog.exec() != QDialog::Accepted) {
    return false;
  }
  const std::optional<std::string> chosen = ChosenFile(dialog);
  if (!chosen) {
    return false;
  }
  // The dialog spells names as text, which loses a byte that is not UTF-8: the proposal taken as
  // it stands is the proposed file, by its own bytes.
  if (fileName_.empty() || *chosen != proposal) {
    fileName_ = *chosen;
  }
  return true;
}

void ShowMessage(const std::string& text) {
  ShowBox(QMessageBox::NoIcon, QtText(text));
}
