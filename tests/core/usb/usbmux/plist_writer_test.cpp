/*
 * Tests write_plist and escape_plist_text. The writer emits a fixed prologue, then a tab-indented
 * dict whose entries keep the order given, not sorted, then a fixed epilogue. Text escaping turns
 * &, < and > into entities but leaves quotes and apostrophes alone. Each written document is read
 * back with read_plist and must equal the values written, for the escaping cases and for integers
 * across the whole int64 range.
 */
#include "core/usb/usbmux/plist_writer.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/usb/usbmux/plist_reader.hpp"

namespace tamrin {
namespace {

TEST(PlistWriter, WritesThePrologueEntriesInOrderAndTheEpilogue) {
  const PlistEntry entries[] = {
      {"Zeta", std::string("last key first")},
      {"Count", std::int64_t{-12}},
      {"Port", std::int64_t{45496}},
  };
  EXPECT_EQ(write_plist(entries),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "\t<key>Zeta</key>\n"
            "\t<string>last key first</string>\n"
            "\t<key>Count</key>\n"
            "\t<integer>-12</integer>\n"
            "\t<key>Port</key>\n"
            "\t<integer>45496</integer>\n"
            "</dict>\n"
            "</plist>\n");
  // Pins the prologue's length, so any change to the declaration or DOCTYPE line shows here.
  EXPECT_EQ(kPlistPrologue.size(), 171u);
}

TEST(PlistWriter, EscapesAmpersandFirstThenAngleBrackets) {
  // The "&lt;" case shows that an existing entity is not kept: its ampersand is escaped like any
  // other.
  const std::pair<std::string, std::string> cases[] = {
      {"<&", "&lt;&amp;"}, {"&lt;", "&amp;lt;"},
      {"a>b", "a&gt;b"},   {"\"quoted\" and 'apostrophes'", "\"quoted\" and 'apostrophes'"},
      {"plain", "plain"},  {"", ""},
  };
  for (const auto& [text, escaped] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(escape_plist_text(text), escaped);
    const PlistEntry entry[] = {{text, text}};
    // A round trip through the reader proves that the escaped text decodes back to the original,
    // including the empty string.
    const auto read = read_plist(write_plist(entry));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, (PlistValue{PlistDict{{text, PlistValue{text}}}}));
  }
}

TEST(PlistWriter, IntegersReadBackAcrossTheWholeRange) {
  // The extremes and −1 check sign handling and the full 19-digit width both ways.
  for (const std::int64_t n : {std::numeric_limits<std::int64_t>::min(), std::int64_t{-1},
                               std::int64_t{0}, std::numeric_limits<std::int64_t>::max()}) {
    const PlistEntry entry[] = {{"n", n}};
    const auto read = read_plist(write_plist(entry));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, (PlistValue{PlistDict{{"n", PlistValue{n}}}}));
  }
}

}  // namespace
}  // namespace tamrin
