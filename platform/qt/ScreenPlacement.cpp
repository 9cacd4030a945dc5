#include "ScreenPlacement.h"

#include <QScreen>

#include "X11Desktop.h"

namespace {

// The frame around window: the one it has, else the one the window manager says it will give,
// else that of the window it belongs to, the closest guess there is.
QMargins FrameMargins(QWidget& window) {
  const QRect frame = window.frameGeometry();
  const QRect client = window.geometry();
  if (frame != client) {
    return {client.left() - frame.left(), client.top() - frame.top(),
            frame.right() - client.right(), frame.bottom() - client.bottom()};
  }
  if (const std::optional<QMargins> expected = DesktopFrameMargins(window)) {
    return *expected;
  }
  QWidget* parent = window.parentWidget();
  return parent ? FrameMargins(*parent->window()) : QMargins();
}

}  // namespace

void PlaceOnScreen(QWidget& window, double fromTop) {
  const QWidget* parent = window.parentWidget();
  const QScreen* screen = parent ? parent->screen() : window.screen();
  const QRect area = screen->availableGeometry();
  const QMargins frame = FrameMargins(window);
  const QSize size = window.size().grownBy(frame);
  const QPoint frameTopLeft(area.x() + (area.width() - size.width()) / 2,
                            area.y() + static_cast<int>((area.height() - size.height()) * fromTop));
  // move() takes the frame's corner where Qt knows the frame, and the client area's before.
  const QPoint clientTopLeft = frameTopLeft + QPoint(frame.left(), frame.top());
  window.move(clientTopLeft - (window.geometry().topLeft() - window.pos()));
}
