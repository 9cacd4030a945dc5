#include "ShownName.h"

#include <cstdint>

namespace {

// The length of the control character at at (a byte below 0x20, DEL, or U+0080 to U+009F in
// UTF-8); 0 where there is none.
std::size_t ControlAt(const std::string& text, std::size_t at) {
  const auto byte = static_cast<std::uint8_t>(text[at]);
  if (byte < 0x20 || byte == 0x7F) {
    return 1;
  }
  if (byte == 0xC2 && at + 1 < text.size()) {
    const auto next = static_cast<std::uint8_t>(text[at + 1]);
    return next >= 0x80 && next <= 0x9F ? 2 : 0;
  }
  return 0;
}

std::string Octal(std::uint8_t byte) {
  return {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
          static_cast<char>('0' + (byte & 7))};
}

// A byte of a control character as the shell's $'...' writes it.
std::string Escaped(std::uint8_t byte) {
  switch (byte) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    default:
      return Octal(byte);
  }
}

}  // namespace

std::string ShownName(const std::string& name) {
  bool controls = false;
  for (std::size_t at = 0; at < name.size() && !controls; ++at) {
    controls = ControlAt(name, at) > 0;
  }
  if (!controls) {
    return name;
  }
  std::string shown = "'";
  bool escaping = false;  // within $'...'
  for (std::size_t at = 0; at < name.size();) {
    if (const std::size_t length = ControlAt(name, at); length > 0) {
      if (!escaping) {
        shown += "'$'";
        escaping = true;
      }
      for (std::size_t i = 0; i < length; ++i) {
        shown += Escaped(static_cast<std::uint8_t>(name[at + i]));
      }
      at += length;
      continue;
    }
    if (escaping) {
      shown += "''";
      escaping = false;
    }
    shown += name[at] == '\'' ? std::string("'\\''") : std::string(1, name[at]);
    ++at;
  }
  return shown + "'";
}

std::string WithoutControls(const std::string& text) {
  std::string plain;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = text[at] == '\n' ? 0 : ControlAt(text, at);
    if (length == 0) {
      plain += text[at++];
      continue;
    }
    for (std::size_t i = 0; i < length; ++i) {
      plain += Octal(static_cast<std::uint8_t>(text[at + i]));
    }
    at += length;
  }
  return plain;
}
