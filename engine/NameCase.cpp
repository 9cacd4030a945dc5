#include "NameCase.h"

#include <cstdint>
#include <utility>

namespace {

// The character of UTF-8 that begins at at, and its length in bytes; a length of 0 where the
// bytes there are no such character (a stray byte, an overlong form, a surrogate).
std::pair<char32_t, std::size_t> CharacterAt(std::string_view text, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  if (lead < 0x80) {
    return {lead, 1};
  }
  const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
  if (length == 0 || at + length > text.size()) {
    return {0, 0};
  }
  char32_t character = lead & (0x7FU >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<std::uint8_t>(text[at + i]);
    if ((next & 0xC0) != 0x80) {
      return {0, 0};
    }
    character = (character << 6) | (next & 0x3FU);
  }
  if ((length == 3 && character < 0x800) || (length == 4 && character < 0x10000) ||
      character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF)) {
    return {0, 0};
  }
  return {character, length};
}

}  // namespace

bool SameIgnoringCase(std::string_view one, std::string_view other) {
  std::size_t i = 0;
  std::size_t k = 0;
  while (i < one.size() && k < other.size()) {
    const auto [a, aLength] = CharacterAt(one, i);
    const auto [b, bLength] = CharacterAt(other, k);
    if (aLength == 0 || bLength == 0) {
      if (one[i++] != other[k++]) {
        return false;
      }
      continue;
    }
    if (a != b && !SameLetterIgnoringCase(a, b)) {
      return false;
    }
    i += aLength;
    k += bLength;
  }
  return i == one.size() && k == other.size();
}
