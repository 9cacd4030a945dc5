#include <gtest/gtest.h>

#include <string>

#include "NameCase.h"

// Names compared as a file system that ignores case compares them: every letter of Unicode in
// either case, bytes that are not UTF-8 only as they are.
TEST(NameCase, LettersOfEitherCaseAreOneAndBytesThatAreNoTextStayBytes) {
  const struct {
    std::string one;
    std::string other;
    bool same;
  } cases[] = {
      {"tabby.cat", "TABBY.CAT", true},
      {"\u00e4.cat", "\u00c4.cat", true},                                          // ä, Ä
      {"\u00e4rger.cat~", "\u00c4RGER.CAT~", true},                                // ärger, ÄRGER
      {"\u03c3\u03ba\u03cd\u03bb\u03bf", "\u03a3\u039a\u038e\u039b\u039f", true},  // σκύλο
      {"\u0436.cat", "\u0416.cat", true},                                          // ж, Ж
      {"\u00e4.cat", "a.cat", false},  // no letter is its accent's
      {"\u00e4.cat", "\u00e5.cat", false},
      {"a.cat", "a.cat~", false},
      {"", "", true},
      {"\xe4.cat", "\xe4.CAT", true},   // ä in Latin-1, no UTF-8
      {"\xe4.cat", "\xc4.cat", false},  // Latin-1's ä and Ä are no text here
      {"\xc3.cat", "\xc3.CAT", true},   // a lead byte without its follower
      {"\xc3\xa4", "\xc3\x84", true},
      {"\xed\xa0\x80", "\xed\xa0\x80", true},                  // a surrogate's form: bytes
      {"\xf0\x9f\x90\x88.cat", "\xf0\x9f\x90\x88.CAT", true},  // a cat beyond the BMP
      {"\xf0\x9f\x90\x88", "\xf0\x9f\x90\x89", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameIgnoringCase(c.one, c.other), c.same) << c.one << " / " << c.other;
    EXPECT_EQ(SameIgnoringCase(c.other, c.one), c.same) << c.other << " / " << c.one;
  }
}
