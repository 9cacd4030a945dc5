#include "SessionBus.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

// A value in a D-Bus address: every byte but the few that may stand as they are, as %XX.
std::string EscapedAddressValue(std::string_view value) {
  constexpr std::string_view plain =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_/.\\*";
  std::string escaped;
  for (const char byte : value) {
    if (plain.find(byte) != std::string_view::npos) {
      escaped += byte;
    } else {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", static_cast<unsigned char>(byte));
      escaped += code;
    }
  }
  return escaped;
}

// The user's bus where the session keeps it, found as libdbus finds it: $XDG_RUNTIME_DIR/bus, a
// socket of the user's own.
std::optional<std::string> UserBusAddress() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) {
    return std::nullopt;
  }
  const std::string path = std::string(runtime) + "/bus";
  struct stat status {};
  if (stat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode) || status.st_uid != getuid()) {
    return std::nullopt;
  }
  return "unix:path=" + EscapedAddressValue(path);
}

// The machine's D-Bus id, read where libdbus reads it.
std::optional<std::string> MachineId() {
  for (const char* file : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
    std::ifstream in(file);
    std::string id;
    in >> id;
    if (id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos) {
      return id;
    }
  }
  return std::nullopt;
}

template <class TReply>
using TReplyPtr = std::unique_ptr<TReply, decltype(&std::free)>;

xcb_atom_t ExistingAtom(xcb_connection_t* connection, const std::string& name) {
  const TReplyPtr<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(
          connection,
          xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.c_str()),
          nullptr),
      &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The bus that dbus-launch --autolaunch publishes on the display, where libdbus starts one for a
// session that has none (a desktop without a user bus, a program run as root), found as
// dbus-launch finds it: the address on the window that owns the selection of this user and
// machine, which lives as long as that bus.
std::optional<std::string> DisplaysBusAddress() {
  const char* display = std::getenv("DISPLAY");
  const std::optional<std::string> machine = MachineId();
  const passwd* user = getpwuid(getuid());
  if (!display || !*display || !machine || !user) {
    return std::nullopt;
  }
  const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
      xcb_connect(nullptr, nullptr), &xcb_disconnect);
  if (xcb_connection_has_error(connection.get())) {
    return std::nullopt;
  }
  const xcb_atom_t selection =
      ExistingAtom(connection.get(),
                   "_DBUS_SESSION_BUS_SELECTION_" + std::string(user->pw_name) + "_" + *machine);
  const xcb_atom_t address = ExistingAtom(connection.get(), "_DBUS_SESSION_BUS_ADDRESS");
  if (selection == XCB_ATOM_NONE || address == XCB_ATOM_NONE) {
    return std::nullopt;
  }
  const TReplyPtr<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(connection.get(),
                                    xcb_get_selection_owner(connection.get(), selection), nullptr),
      &std::free);
  if (!owner || owner->owner == XCB_WINDOW_NONE) {
    return std::nullopt;
  }
  const TReplyPtr<xcb_get_property_reply_t> value(
      xcb_get_property_reply(
          connection.get(),
          xcb_get_property(connection.get(), 0, owner->owner, address, XCB_ATOM_STRING, 0, 1024),
          nullptr),
      &std::free);
  if (!value || value->type != XCB_ATOM_STRING || value->format != 8 || value->bytes_after != 0) {
    return std::nullopt;
  }
  const std::string text(static_cast<const char*>(xcb_get_property_value(value.get())),
                         static_cast<std::size_t>(xcb_get_property_value_length(value.get())));
  if (text.empty() || text.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return text;
}

}  // namespace

void KeepSessionBusFromLaunching() {
  // An address that the session gives is its own choice.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return;
  }
  // Without an address libdbus autolaunches a bus (dbus-launch from dbus-x11), which writes under
  // ~/.dbus and keeps running after the program ends, unless the display already has one. The
  // program takes a bus that runs, and where none does, an address of no known kind fails every
  // connection at once, and the toolkit goes on without the bus.
  std::optional<std::string> address = UserBusAddress();
  if (!address) {
    address = DisplaysBusAddress();
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", address.value_or("disabled:").c_str(), 1);
}
