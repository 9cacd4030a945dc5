/*
 * Compares two characters ignoring case on Windows by writing each as UTF-16 and asking
 * CompareStringOrdinal to ignore case.
 */
#include <windows.h>

#include "NameCase.h"

namespace {

// character in UTF-16, in units; gives their count.
int Units(char32_t character, wchar_t (&units)[2]) {
  if (character < 0x10000) {
    units[0] = static_cast<wchar_t>(character);
    return 1;
  }
  // Example: 0x1F600 less 0x10000 is 0xF600, giving units 0xD83D and 0xDE00.
  units[0] = static_cast<wchar_t>(0xD800 + ((character - 0x10000) >> 10));
  units[1] = static_cast<wchar_t>(0xDC00 + ((character - 0x10000) & 0x3FF));
  return 2;
}

}  // namespace

bool SameLetterIgnoringCase(char32_t one, char32_t other) {
  wchar_t a[2] = {};
  wchar_t b[2] = {};
  const int aUnits = Units(one, a);
  const int bUnits = Units(other, b);
  return CompareStringOrdinal(a, aUnits, b, bUnits, TRUE) == CSTR_EQUAL;
}
