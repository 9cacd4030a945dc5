#include "X11Desktop.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

template <class TReply>
using TReplyPtr = std::unique_ptr<TReply, decltype(&std::free)>;

xcb_connection_t* Connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  const TReplyPtr<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(
          connection,
          xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
      &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

void SetText(xcb_connection_t* connection, xcb_window_t window, const char* property,
             xcb_atom_t type, const QByteArray& text) {
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, Atom(connection, property), type,
                      8, static_cast<uint32_t>(text.size()), text.constData());
}

// The 32-bit values of a property, at most count of them.
std::vector<uint32_t> Cardinals(xcb_connection_t* connection, xcb_window_t window,
                                xcb_atom_t property, xcb_atom_t type, uint32_t count) {
  const TReplyPtr<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(
          connection, xcb_get_property(connection, 0, window, property, type, 0, count), nullptr),
      &std::free);
  if (!reply || reply->format != 32) {
    return {};
  }
  const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
  return std::vector<uint32_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

xcb_window_t RootOf(xcb_connection_t* connection, xcb_window_t window) {
  const TReplyPtr<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr), &std::free);
  return tree ? tree->root : xcb_window_t{XCB_WINDOW_NONE};
}

}  // namespace

void NameForDesktop(QWidget& window, const QString& iconName) {
  xcb_connection_t* connection = Connection();
  if (!connection || !window.isWindow()) {
    return;
  }
  const auto id = static_cast<xcb_window_t>(window.winId());
  const xcb_atom_t utf8 = Atom(connection, "UTF8_STRING");
  // WM_ICON_NAME is Latin-1 text; a name beyond it goes as UTF-8, as most panels read it.
  const QByteArray latin1 = iconName.toLatin1();
  if (QString::fromLatin1(latin1) == iconName) {
    SetText(connection, id, "WM_ICON_NAME", XCB_ATOM_STRING, latin1);
  } else {
    SetText(connection, id, "WM_ICON_NAME", utf8, iconName.toUtf8());
  }
  SetText(connection, id, "_NET_WM_ICON_NAME", utf8, iconName.toUtf8());
  const QByteArray desktopFile = QGuiApplication::desktopFileName().toUtf8();
  if (!desktopFile.isEmpty()) {
    SetText(connection, id, "_KDE_NET_WM_DESKTOP_FILE", utf8, desktopFile);
    SetText(connection, id, "_GTK_APPLICATION_ID", utf8, desktopFile);
  }
  xcb_flush(connection);
}

std::optional<QMargins> DesktopFrameMargins(QWidget& window) {
  xcb_connection_t* connection = Connection();
  if (!connection || !window.isWindow()) {
    return std::nullopt;
  }
  const auto id = static_cast<xcb_window_t>(window.winId());
  const xcb_atom_t extents = Atom(connection, "_NET_FRAME_EXTENTS");
  const auto read = [&]() -> std::optional<QMargins> {
    const std::vector<uint32_t> sides = Cardinals(connection, id, extents, XCB_ATOM_CARDINAL, 4);
    if (sides.size() != 4) {
      return std::nullopt;
    }
    return QMargins(static_cast<int>(sides[0]), static_cast<int>(sides[2]),
                    static_cast<int>(sides[1]), static_cast<int>(sides[3]));
  };
  if (std::optional<QMargins> known = read()) {
    return known;
  }
  // A window not yet mapped has no frame; a window manager that offers it estimates the one
  // it will give.
  const xcb_window_t root = RootOf(connection, id);
  const xcb_atom_t request = Atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
  const std::vector<uint32_t> supported =
      Cardinals(connection, root, Atom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 1024);
  if (root == XCB_WINDOW_NONE ||
      std::find(supported.begin(), supported.end(), request) == supported.end()) {
    return std::nullopt;
  }
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = id;
  message.type = request;
  xcb_send_event(connection, 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(connection);
  // The answer is a property that the window manager sets; it comes within milliseconds.
  for (int tries = 0; tries < 100; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (std::optional<QMargins> estimated = read()) {
      return estimated;
    }
  }
  return std::nullopt;
}

void PlaceFrameOnDesktop(QWidget& window, const QPoint& framePosition) {
  xcb_connection_t* connection = Connection();
  if (!connection || !window.isWindow()) {
    return;
  }
  // Qt maps its windows with the gravity that makes the window manager put the frame's corner
  // where the window itself stands.
  const std::array<uint32_t, 2> position{static_cast<uint32_t>(framePosition.x()),
                                         static_cast<uint32_t>(framePosition.y())};
  xcb_configure_window(connection, static_cast<xcb_window_t>(window.winId()),
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position.data());
  xcb_flush(connection);
}
