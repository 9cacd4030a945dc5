#include <gtest/gtest.h>

#include <string>

#include "Text.h"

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

}  // namespace
