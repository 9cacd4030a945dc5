#include "Text.h"

#include <windows.h>

#include <cstdint>
#include <optional>

// Written out rather than left to the system's conversions, which turn a lone surrogate into
// U+FFFD, and with it the name of a file into that of another.
namespace {

bool IsHighSurrogate(std::uint32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(std::uint32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// UTF-8 in which a lone surrogate may stand in its three-byte form; nothing for other text, and
// for two surrogates of a pair so written, which would spell a character a second way.
std::optional<std::wstring> Decode(const std::string& utf8) {
  constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  std::wstring wide;
  wide.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = lead < 0x80   ? 1
                               : lead < 0xC2 ? 0
                               : lead < 0xE0 ? 2
                               : lead < 0xF0 ? 3
                               : lead < 0xF5 ? 4
                                             : 0;
    if (length == 0 || utf8.size() - i < length) {
      return std::nullopt;
    }
    std::uint32_t point = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(utf8[i + k]);
      if ((byte & 0xC0) != 0x80) {
        return std::nullopt;
      }
      point = (point << 6) | (byte & 0x3Fu);
    }
    if (point < smallest[length] || point > 0x10FFFF ||
        (IsLowSurrogate(point) && !wide.empty() &&
         IsHighSurrogate(static_cast<std::uint16_t>(wide.back())))) {
      return std::nullopt;
    }
    if (point >= 0x10000) {
      wide.push_back(static_cast<wchar_t>(0xD800 + ((point - 0x10000) >> 10)));
      wide.push_back(static_cast<wchar_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
    } else {
      wide.push_back(static_cast<wchar_t>(point));
    }
    i += length;
  }
  return wide;
}

}  // namespace

std::wstring Utf16(const std::string& utf8) {
  if (std::optional<std::wstring> wide = Decode(utf8)) {
    return std::move(*wide);
  }
  // Text that is not UTF-8 is still shown, each stray byte as U+FFFD.
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string Utf8(const std::wstring& utf16) {
  std::string utf8;
  utf8.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    std::uint32_t point = static_cast<std::uint16_t>(utf16[i]);
    if (IsHighSurrogate(point) && i + 1 < utf16.size() &&
        IsLowSurrogate(static_cast<std::uint16_t>(utf16[i + 1]))) {
      point =
          0x10000 + ((point - 0xD800) << 10) + (static_cast<std::uint16_t>(utf16[++i]) - 0xDC00);
    }
    // A lone surrogate takes the three-byte form of any other unit below 0x10000.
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
