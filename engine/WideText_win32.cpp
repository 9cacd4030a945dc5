/*
 * Hand-written converters between UTF-8 and wide text. WideFromUtf8 decodes one sequence at a
 * time: it checks the lead byte, the length, the continuation bytes and overlong forms, and splits
 * code points above U+FFFF into surrogate pairs. Utf8FromWide joins valid pairs and encodes every
 * other unit, lone surrogates included, on its own.
 */
#include "WideText.h"

#include <cstdint>

// Written out rather than left to the system's conversions, which turn a lone surrogate into
// U+FFFD and so into the name of another file.
namespace {

bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

bool IsHighSurrogate(std::uint32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(std::uint32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::optional<std::wstring> WideFromUtf8(std::string_view utf8) {
  std::wstring wide;
  wide.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    std::size_t length = 0;
    std::uint32_t point = 0;
    std::uint32_t smallest = 0;
    if (lead < 0x80) {
      length = 1;
      point = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      point = lead & 0x1F;
      smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      point = lead & 0x0F;
      smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      point = lead & 0x07;
      smallest = 0x10000;
    } else {
      return std::nullopt;
    }
    // A sequence cut off at the end of the text is rejected.
    if (utf8.size() - i < length) {
      return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(utf8[i + k]);
      if (!IsContinuation(byte)) {
        return std::nullopt;
      }
      // For example, E2 82 AC builds 0x2, then 0x82, then 0x20AC.
      point = (point << 6) | (byte & 0x3F);
    }
    // smallest rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800.
    if (point < smallest || point > 0x10FFFF) {
      return std::nullopt;
    }
    // For example, 0x1F600 less 0x10000 is 0xF600, which gives 0xD83D and then 0xDE00.
    if (point >= 0x10000) {
      wide.push_back(static_cast<wchar_t>(0xD800 + ((point - 0x10000) >> 10)));
      wide.push_back(static_cast<wchar_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
    } else {
      // A high surrogate followed by a low one in this form would be a character spelt in a
      // second way, so that two texts would name one file.
      if (IsLowSurrogate(point) && !wide.empty() && IsHighSurrogate(wide.back())) {
        return std::nullopt;
      }
      // A lone surrogate written in its three-byte ED form is kept as a single unit here.
      wide.push_back(static_cast<wchar_t>(point));
    }
    i += length;
  }
  return wide;
}

std::string Utf8FromWide(std::wstring_view wide) {
  std::string utf8;
  utf8.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    std::uint32_t point = static_cast<std::uint16_t>(wide[i]);
    // Surrogates are joined only when a high unit comes directly before a low one. Any other
    // surrogate falls through to the three-byte encoding.
    if (IsHighSurrogate(point) && i + 1 < wide.size() &&
        IsLowSurrogate(static_cast<std::uint16_t>(wide[i + 1]))) {
      point =
          0x10000 + ((point - 0xD800) << 10) + (static_cast<std::uint16_t>(wide[i + 1]) - 0xDC00);
      ++i;
    }
    if (point < 0x80) {
      utf8.push_back(static_cast<char>(point));
    } else if (point < 0x800) {
      utf8.push_back(static_cast<char>(0xC0 | (point >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
      utf8.push_back(static_cast<char>(0xE0 | (point >> 12)));
      utf8.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else {
      utf8.push_back(static_cast<char>(0xF0 | (point >> 18)));
      utf8.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    }
  }
  return utf8;
}
