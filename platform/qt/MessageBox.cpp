#include "MessageBox.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QIcon>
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

}  // namespace

void ShowBox(QMessageBox::Icon icon, const QString& text) {
  TScreenCentredBox box(icon, ApplicationState().title, text, QMessageBox::Ok, DialogParent());
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  // One plain "OK", centred below the text, whatever the style would place there.
  if (auto* buttons = box.findChild<QDialogButtonBox*>()) {
    buttons->setCenterButtons(true);
  }
  box.button(QMessageBox::Ok)->setIcon(QIcon());
  // Wide enough for the window manager to show the whole caption.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    const int captionWidth = box.fontMetrics().horizontalAdvance(box.windowTitle()) * 5 / 4 + 100;
    grid->addItem(new QSpacerItem(captionWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  box.exec();
}
