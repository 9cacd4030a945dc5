#pragma once

#include <QMargins>
#include <QString>
#include <QWidget>

#include <optional>

// What the layer tells an X11 desktop, and asks of it, beyond what Qt does. Elsewhere (offscreen,
// Wayland) these do nothing.

// Names window for panels, docks and task switchers: iconName as WM_ICON_NAME and
// _NET_WM_ICON_NAME, the application's desktop file name as _KDE_NET_WM_DESKTOP_FILE and
// _GTK_APPLICATION_ID. The title bar keeps the window's title.
void NameForDesktop(QWidget& window, const QString& iconName);

// The frame that the window manager gives or will give window (created, not yet mapped), as it
// says in _NET_FRAME_EXTENTS; nothing when it does not say.
std::optional<QMargins> DesktopFrameMargins(QWidget& window);

// Asks that window (created, not yet mapped) be mapped with its frame's top-left corner at
// framePosition, in the screen's own pixels, which Qt's scaled coordinates cannot always name.
void PlaceFrameOnDesktop(QWidget& window, const QPoint& framePosition);
