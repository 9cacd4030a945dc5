#include "SessionBus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

}  // namespace

void KeepSessionBusFromLaunching() {
  // An address that the session gives is its own choice.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return;
  }
  // Without an address libdbus autolaunches a bus (dbus-launch from dbus-x11), which writes under
  // ~/.dbus and keeps running after the program ends. An address of no known kind fails every
  // connection at once, and the toolkit goes on without the bus.
  setenv("DBUS_SESSION_BUS_ADDRESS", UserBusAddress().value_or("disabled:").c_str(), 1);
}
