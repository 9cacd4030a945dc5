#include "ScreenPlacement.h"

#include <QScreen>

void PlaceOnScreen(QWidget& window, double fromTop) {
  const QWidget* parent = window.parentWidget();
  const QScreen* screen = parent ? parent->screen() : window.screen();
  const QRect area = screen->availableGeometry();
  const QSize size = window.frameGeometry().size();
  window.move(area.x() + (area.width() - size.width()) / 2,
              area.y() + static_cast<int>((area.height() - size.height()) * fromTop));
}
