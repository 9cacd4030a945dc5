#pragma once

#include <string_view>

// Names compared as file systems that ignore case compare them (exFAT, FAT, NTFS on Windows).

// Whether two names are equal but for the case of their letters: the characters of UTF-8 by
// Unicode's simple case mapping, any byte that is not part of UTF-8 as it is.
bool SameIgnoringCase(std::string_view one, std::string_view other);

// Whether two characters are one letter in either case, by the system's simple case mapping
// (POSIX: towupper_l and towlower_l of the C.UTF-8 locale; Windows: CompareStringOrdinal).
bool SameLetterIgnoringCase(char32_t one, char32_t other);
