#include "Dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "ApplicationImpl.h"
#include "ControlImpl.h"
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
  if (!fileName_.empty()) {
    dialog.selectFile(QtText(fileName_));
  }
  if (dialog.exec() != QDialog::Accepted) {
    return false;
  }
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) {
    return false;
  }
  fileName_ = Utf8(QDir::toNativeSeparators(QFileInfo(chosen.first()).absoluteFilePath()));
  return true;
}

void ShowMessage(const std::string& text) {
  ShowBox(QMessageBox::NoIcon, QtText(text));
}
