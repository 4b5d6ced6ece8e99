#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/winput/desktop_name.hpp"
#include "core/winput/utf16_text.hpp"

namespace tamrin {
namespace {

TEST(Utf16Text, RoundTripsWellFormedText) {
  const std::vector<std::pair<std::string, std::u16string>> cases = {
      {"", u""},
      {"Studio PC", u"Studio PC"},
      {"K\xC3\xBC"
       "che",
       u"K\u00FCche"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
  };
  for (const auto& [utf8, utf16] : cases) {
    EXPECT_EQ(utf16_from_utf8(utf8), utf16) << utf8;
    EXPECT_EQ(utf8_from_utf16(utf16), utf8) << utf8;
  }
}

TEST(Utf16Text, RefusesIllFormedText) {
  for (std::string_view bad : {"\x80", "\xC0\xAF", "\xC3", "\xE0\x80\xAF", "\xED\xA0\x80",
                               "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "ab\xFF"}) {
    EXPECT_EQ(utf16_from_utf8(bad), std::nullopt);
  }
  for (const std::u16string& bad : {std::u16string(1, 0xD800), std::u16string(1, 0xDC00),
                                    std::u16string{0xD83D, u'a'}, std::u16string{u'a', 0xDE00}}) {
    EXPECT_EQ(utf8_from_utf16(bad), std::nullopt);
  }
}

TEST(DesktopName, DefaultInAnyLetterCase) {
  EXPECT_TRUE(is_default_desktop_name(u"Default"));
  EXPECT_TRUE(is_default_desktop_name(u"DEFAULT"));
  EXPECT_TRUE(is_default_desktop_name(u"default"));
  EXPECT_FALSE(is_default_desktop_name(u"Winlogon"));
  EXPECT_FALSE(is_default_desktop_name(u"Default "));
  EXPECT_FALSE(is_default_desktop_name(u""));
  EXPECT_FALSE(is_default_desktop_name(std::u16string{u'D', u'e', u'f', u'a', u'u', u'l', 0xD800}));
}

}  // namespace
}  // namespace tamrin
