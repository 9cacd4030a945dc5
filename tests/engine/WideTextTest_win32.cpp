#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "WideText.h"

namespace {

TEST(WideText, EveryNameGoesBothWaysUnchanged) {
  const std::pair<std::wstring, std::string> names[] = {
      {L"", ""},
      {L"plain.cat", "plain.cat"},
      {L"Z\u00FCchter \u732B",
       "Z\xC3\xBC"
       "chter \xE7\x8C\xAB"},
      {L"\U0001F408.dog", "\xF0\x9F\x90\x88.dog"},
      {L"a\xD800.cat", "a\xED\xA0\x80.cat"},
      {L"\xDC00\xD83D", "\xED\xB0\x80\xED\xA0\xBD"},
      {L"a\uFFFD.cat", "a\xEF\xBF\xBD.cat"},
  };
  for (const auto& [wide, utf8] : names) {
    EXPECT_EQ(Utf8FromWide(wide), utf8);
    EXPECT_EQ(WideFromUtf8(utf8), wide) << utf8;
  }
}

TEST(WideText, RefusesWhatIsNotUtf8) {
  const std::string refused[] = {
      "\x80",              // a continuation byte alone
      "\xC3",              // cut short
      "\xC0\xAF",          // overlong
      "\xE0\x80\xAF",      // overlong
      "\xF4\x90\x80\x80",  // beyond U+10FFFF
      "\xFF",
      // A character spelt as its two surrogates: a second spelling of one name.
      "\xED\xA0\xBD\xED\xB0\x88",
  };
  for (const std::string& text : refused) {
    EXPECT_EQ(WideFromUtf8(text), std::nullopt) << text;
  }
}

}  // namespace
