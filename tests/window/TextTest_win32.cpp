#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Text.h"
#include "WideText.h"

namespace {

// A name chosen in the open dialog reaches the engine as the name of that file and no other.
TEST(WindowText, LoneSurrogatesInNamesGoBothWaysUnchanged) {
  const std::wstring lone = L"C:\\Z\u00FCchter\\a\xD800.cat";
  EXPECT_EQ(Utf16(Utf8(lone)), lone);
  EXPECT_NE(Utf8(lone), Utf8(L"C:\\Z\u00FCchter\\a\uFFFD.cat"));
  EXPECT_EQ(Utf16("Z\xC3\xBC"
                  "chter \xF0\x9F\x90\x88"),
            L"Z\u00FCchter \U0001F408");
  // Text that is not UTF-8 is still shown.
  EXPECT_EQ(Utf16("a\xFF"
                  "b"),
            L"a\uFFFD"
            L"b");
}

// The window hands the engine names in the engine's own spelling, both ways.
TEST(WindowText, SpellsEveryNameAsTheEngineDoes) {
  const std::wstring names[] = {
      L"",
      L"plain.cat",
      L"Z\u00FCchter \u732B",
      L"\U0001F408.dog",
      L"a\xD800.c",
      L"\xDC00\xD83D",
      L"\xD83D",
      L"a\uFFFD.cat",
      L"\u07FF\u0800\uFFFF",
      L"\U00010000\U0010FFFF",
  };
  for (const std::wstring& name : names) {
    EXPECT_EQ(Utf8(name), Utf8FromWide(name));
    EXPECT_EQ(Utf16(Utf8(name)), name);
  }
  const std::string refused[] = {
      "\x80",
      "\xC3",
      "\xC0\xAF",
      "\xE0\x80\xAF",
      "\xF4\x90\x80\x80",
      "\xFF",
      "\xED\xA0\xBD\xED\xB0\x88",  // a character spelt as its two surrogates
  };
  for (const std::string& text : refused) {
    EXPECT_EQ(WideFromUtf8(text), std::nullopt) << text;
    EXPECT_NE(Utf16(text).find(L'\uFFFD'), std::wstring::npos) << text;
  }
}

}  // namespace
