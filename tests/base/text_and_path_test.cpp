/*
 * Checks the UTF-8 and UTF-16 conversions and join_path against fixed cases: round trips in every
 * plane, embedded NULs, unpaired surrogates (refused by the strict conversion, replaced with
 * U+FFFD by the lossy one), invalid UTF-8, and where a separator is added.
 */
#include <gtest/gtest.h>

#include "base/path_join.h"
#include "base/wide_text.h"

namespace host {
namespace {

TEST(WideText, RoundTripsEveryPlane) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  const std::u16string wide = to_wide(text);
  EXPECT_EQ(wide, u"a\u00E9\u20AC\U0001F600z");
  // The converted string stays 0-terminated, as the Windows calls that take its c_str() require.
  EXPECT_EQ(wide.c_str()[wide.size()], u'\0');
  EXPECT_EQ(from_wide(wide), text);
  EXPECT_EQ(from_wide_strict(wide), text);
}

TEST(WideText, NulInsideTextIsKept) {
  EXPECT_EQ(to_wide(std::string_view("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(WideText, UnpairedSurrogates) {
  const std::u16string cases[] = {
      std::u16string{u'a', char16_t(0xD800)},
      std::u16string{char16_t(0xDC00), u'a'},
      std::u16string{char16_t(0xD83D), u'x', char16_t(0xDE00)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_wide_strict(c), std::nullopt);
    const std::string lossy = from_wide(c);
    EXPECT_NE(lossy.find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(replace_unpaired_surrogates(c).find(char16_t(0xFFFD)) != std::u16string::npos, true);
  }
  // Only the unpaired unit is replaced, and the text around it is kept.
  EXPECT_EQ(from_wide(std::u16string{u'a', char16_t(0xD800), u'b'}), "a\xEF\xBF\xBD" "b");
}

TEST(WideText, InvalidUtf8BecomesReplacement) {
  for (std::string_view bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"}) {
    const std::u16string wide = to_wide(bad);
    ASSERT_FALSE(wide.empty());
    // Each invalid sequence yields at least one unit, and every unit is U+FFFD.
    for (char16_t u : wide) EXPECT_EQ(u, char16_t(0xFFFD));
  }
}

TEST(JoinPath, SeparatorOnlyWhereNeeded) {
  struct Case {
    std::string_view first, second, joined;
  };
  // A bare drive such as "C:" gets no separator, so the result stays relative to that drive's
  // current directory; "CC:" is not a drive and gets one.
  const Case cases[] = {
      {R"(C:\Users\a\AppData\Roaming)", "com.velmorantix.lab", R"(C:\Users\a\AppData\Roaming\com.velmorantix.lab)"},
      {R"(C:\Roaming\)", "x", R"(C:\Roaming\x)"},
      {"C:/Roaming/", "x", "C:/Roaming/x"},
      {"", "com.velmorantix.lab", "com.velmorantix.lab"},
      {"C:", "x", "C:x"},
      {"CC:", "x", R"(CC:\x)"},
      {R"(\\server\share)", "x", R"(\\server\share\x)"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_path(c.first, c.second), c.joined) << c.first;
}

}  // namespace
}  // namespace host
