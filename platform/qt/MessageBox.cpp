#include "MessageBox.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSpacerItem>

#include "ApplicationImpl.h"
#include "ScreenPlacement.h"

namespace {

class TScreenCentredBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* event) override {
    // The box takes its final size here; Qt would centre it on its parent instead.
    QMessageBox::showEvent(event);
    PlaceOnScreen(*this, 0.5);
  }
};

// Lays out box as every box of the program's: the text as written, the buttons centred below it
// without icons, and wide enough for the whole caption.
void Prepare(QMessageBox& box) {
  box.setTextFormat(Qt::PlainText);
  // A screen reader names the icon by what it says; Qt leaves it without a name.
  if (auto* icon = box.findChild<QLabel*>("qt_msgboxex_icon_label")) {
    switch (box.icon()) {
      case QMessageBox::Critical:
        icon->setAccessibleName("Error");
        break;
      case QMessageBox::Question:
        icon->setAccessibleName("Question");
        break;
      default:
        break;
    }
  }
  // The buttons centred below the text, whatever the style would place there.
  if (auto* buttons = box.findChild<QDialogButtonBox*>()) {
    buttons->setCenterButtons(true);
  }
  for (QAbstractButton* button : box.buttons()) {
    button->setIcon(QIcon());
  }
  // Wide enough for the window manager to show the whole caption.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    const int captionWidth = box.fontMetrics().horizontalAdvance(box.windowTitle()) * 5 / 4 + 100;
    grid->addItem(new QSpacerItem(captionWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
}

}  // namespace

void ShowBox(QMessageBox::Icon icon, const QString& text) {
  TScreenCentredBox box(icon, ApplicationState().title, text, QMessageBox::Ok, DialogParent());
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  Prepare(box);
  box.exec();
}

bool AskBox(const QString& text) {
  TScreenCentredBox box(QMessageBox::Question, ApplicationState().title, text,
                        QMessageBox::Ok | QMessageBox::Cancel, DialogParent());
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Cancel);
  Prepare(box);
  return box.exec() == QMessageBox::Ok;
}
