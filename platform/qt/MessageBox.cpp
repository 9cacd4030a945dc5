#include "MessageBox.h"

#include <QScreen>
#include <QShowEvent>

#include "ApplicationImpl.h"

namespace {

class TScreenCentredBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* event) override {
    // The box takes its final size here; Qt would centre it on its parent instead.
    QMessageBox::showEvent(event);
    const QRect area = screen()->availableGeometry();
    const QSize size = frameGeometry().size();
    move(area.x() + (area.width() - size.width()) / 2,
         area.y() + (area.height() - size.height()) / 2);
  }
};

}  // namespace

void ShowBox(QMessageBox::Icon icon, const QString& text) {
  TScreenCentredBox box(icon, ApplicationState().title, text, QMessageBox::Ok, DialogParent());
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  box.exec();
}
