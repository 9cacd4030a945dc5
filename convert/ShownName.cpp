#include "ShownName.h"

#include <algorithm>
#include <cstdint>

namespace {

// The length of the character of UTF-8 that begins at at; 0 where the bytes there are none.
std::size_t CharacterLength(const std::string& text, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  const std::size_t length = lead < 0x80                    ? 1
                             : lead >= 0xC2 && lead <= 0xDF ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
  if (length == 0 || at + length > text.size()) {
    return 0;
  }
  const auto second = static_cast<std::uint8_t>(text[at + 1 < text.size() ? at + 1 : at]);
  // Overlong forms and what lies beyond U+10FFFF are no characters; a lone surrogate's form is
  // one, as a Windows name carries it (WTF-8).
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xF0 && second < 0x90) ||
      (lead == 0xF4 && second > 0x8F)) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<std::uint8_t>(text[at + i]) & 0xC0) != 0x80) {
      return 0;
    }
  }
  return length;
}

// The length of the control character at at (a byte below 0x20, DEL, U+0080 to U+009F in UTF-8,
// or a byte of 0x80 to 0x9F that is no part of UTF-8, which a terminal may take as C1); 0 where
// there is none.
std::size_t ControlAt(const std::string& text, std::size_t at) {
  const auto byte = static_cast<std::uint8_t>(text[at]);
  if (byte < 0x20 || byte == 0x7F) {
    return 1;
  }
  if (byte == 0xC2 && at + 1 < text.size()) {
    const auto next = static_cast<std::uint8_t>(text[at + 1]);
    if (next >= 0x80 && next <= 0x9F) {
      return 2;
    }
  }
  return byte >= 0x80 && byte <= 0x9F ? 1 : 0;
}

// How far a text is passed over at at where no control character stands there: a whole
// character of UTF-8, else a byte.
std::size_t StepAt(const std::string& text, std::size_t at) {
  return std::max<std::size_t>(CharacterLength(text, at), 1);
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
  for (std::size_t at = 0; at < name.size() && !controls; at += StepAt(name, at)) {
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
    if (name[at] == '\'') {
      shown += "'\\''";
      ++at;
      continue;
    }
    const std::size_t step = StepAt(name, at);
    shown += name.substr(at, step);
    at += step;
  }
  return shown + "'";
}

std::string WithoutControls(const std::string& text) {
  std::string plain;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = text[at] == '\n' ? 0 : ControlAt(text, at);
    if (length == 0) {
      const std::size_t step = StepAt(text, at);
      plain += text.substr(at, step);
      at += step;
      continue;
    }
    for (std::size_t i = 0; i < length; ++i) {
      plain += Octal(static_cast<std::uint8_t>(text[at + i]));
    }
    at += length;
  }
  return plain;
}
