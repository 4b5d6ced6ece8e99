/*
 * Tests read_plist on the XML property-list subset it accepts. That subset is an optional prologue
 * of declarations, comments and DOCTYPE, then one plist root holding exactly one value of type
 * string, integer, real, date, data, boolean, dict or array. Accepted text must parse to an equal
 * PlistValue, and every other input must give an empty optional. Two further tests pin the limits:
 * a document of exactly kPlistSizeLimit bytes is read and one byte more is refused, and arrays
 * nested until the document nears that size are read to their full depth.
 */
#include "core/usb/usbmux/plist_reader.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace tamrin {
namespace {

// Wraps one value element in the plist root that every accepted document needs.
std::string doc(std::string_view value) {
  return "<plist version=\"1.0\">" + std::string(value) + "</plist>";
}

// The entries may be listed in any order, because the "dict sorted by key" case shows that the
// reader's dict ignores document order.
PlistValue dict(std::initializer_list<std::pair<const std::string, PlistValue>> entries) {
  return PlistValue{PlistDict(entries)};
}

struct Accepted {
  const char* what;
  std::string text;
  PlistValue expected;
};

// Strings keep their white space exactly, while integers are trimmed, even of non-ASCII white
// space. Hexadecimal needs a lower-case 0x prefix. Character references come out as UTF-8, and
// when a key repeats, the later value replaces the earlier one.
TEST(PlistReader, AcceptsTheSubsetUsbmuxdUses) {
  const Accepted cases[] = {
      {"string", doc("<string>Listen</string>"), {std::string("Listen")}},
      {"string keeps its white space", doc("<string> a b\n</string>"), {std::string(" a b\n")}},
      {"empty string element", doc("<string/>"), {std::string()}},
      {"named entities",
       doc("<string>&lt;&gt;&amp;&quot;&apos;</string>"),
       {std::string("<>&\"'")}},
      {"less-than then ampersand entity", doc("<string>&lt;&amp;</string>"), {std::string("<&")}},
      {"hexadecimal reference", doc("<string>&#x41;</string>"), {std::string("A")}},
      {"decimal reference", doc("<string>&#65;&#233;</string>"), {std::string("A\xC3\xA9")}},
      {"reference beyond the BMP",
       doc("<string>&#x1F600;</string>"),
       {std::string("\xF0\x9F\x98\x80")}},
      {"quotes and greater-than as text", doc("<string>\"'></string>"), {std::string("\"'>")}},
      {"decimal integer", doc("<integer>42</integer>"), {std::int64_t{42}}},
      {"integer trimmed of white space", doc("<integer> 42 </integer>"), {std::int64_t{42}}},
      {"integer trimmed of Unicode white space",
       doc("<integer>\xC2\xA0"
           "7\xE3\x80\x80</integer>"),
       {std::int64_t{7}}},
      {"hexadecimal integer", doc("<integer>0x10</integer>"), {std::int64_t{16}}},
      {"hexadecimal integer, upper-case digits",
       doc("<integer>0xFF</integer>"),
       {std::int64_t{255}}},
      {"plus sign", doc("<integer>+5</integer>"), {std::int64_t{5}}},
      {"negative integer", doc("<integer>-3</integer>"), {std::int64_t{-3}}},
      {"largest integer",
       doc("<integer>9223372036854775807</integer>"),
       {std::numeric_limits<std::int64_t>::max()}},
      {"smallest integer",
       doc("<integer>-9223372036854775808</integer>"),
       {std::numeric_limits<std::int64_t>::min()}},
      {"largest hexadecimal integer",
       doc("<integer>0x7fffffffffffffff</integer>"),
       {std::numeric_limits<std::int64_t>::max()}},
      {"real", doc("<real>1.5</real>"), {1.5}},
      {"date", doc("<date>2026-01-01T00:00:00Z</date>"), {PlistDate{"2026-01-01T00:00:00Z"}}},
      {"data", doc("<data>\n\tAAEC/w==\n</data>"), {PlistData{{0, 1, 2, 0xff}}}},
      {"data with one padding character", doc("<data>AAE=</data>"), {PlistData{{0, 1}}}},
      {"true and false", doc("<array><true/><false/></array>"), {PlistArray{{true}, {false}}}},
      {"empty dict element", doc("<dict/>"), dict({})},
      {"empty dict", doc("<dict>\n</dict>"), dict({})},
      {"empty array element", doc("<array/>"), {PlistArray{}}},
      {"dict sorted by key",
       doc("<dict><key>b</key><integer>2</integer><key>a</key>"
           "<string>x</string></dict>"),
       dict({{"a", {std::string("x")}}, {"b", {std::int64_t{2}}}})},
      {"nested dict",
       doc("<dict><key>Properties</key><dict><key>DeviceID</key><integer>3"
           "</integer></dict></dict>"),
       dict({{"Properties", dict({{"DeviceID", {std::int64_t{3}}}})}})},
      {"escaped key", doc("<dict><key>a&amp;b</key><true/></dict>"), dict({{"a&b", {true}}})},
      {"later duplicate key wins",
       doc("<dict><key>k</key><integer>1</integer><key>k</key>"
           "<integer>2</integer></dict>"),
       dict({{"k", {std::int64_t{2}}}})},
      {"prologue with declaration, comment and DOCTYPE",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- made by hand -->\n"
       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n" +
           doc("<true/>"),
       {true}},
      {"comments between elements",
       doc("<!--a--><array><!--b--><true/><!--c--></array><!--d-->"),
       {PlistArray{{true}}}},
      {"white space and a comment after the root", doc("<true/>") + "\n <!-- end -->\n", {true}},
      {"closing tag with white space", "<plist><true/></plist >", {true}},
      {"quoted attribute holding > and /", "<plist version=\"1/>0\"><true/></plist>", {true}},
  };
  // ASSERT_TRUE returns from the whole test, so the first case that fails to parse hides the cases
  // after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto value = read_plist(c.text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, c.expected);
  }
}

// Among the refusals, overflow is rejected one past each int64 bound. Hexadecimal may carry no
// sign and no 0X prefix. References to code point 0, to surrogates and to values above 0x10FFFF
// fail, and so does Base64 whose length is not a multiple of four.
TEST(PlistReader, RefusesEverythingElse) {
  const std::pair<const char*, std::string> cases[] = {
      {"empty text", ""},
      {"not UTF-8", doc("<string>\xFF</string>")},
      {"no plist root", "<dict/>"},
      {"another root name", "<plists><true/></plists>"},
      {"empty plist", "<plist/>"},
      {"plist without a value", "<plist></plist>"},
      {"two values in plist", doc("<true/><true/>")},
      {"text after the root", doc("<true/>") + "x"},
      {"declaration after the root", doc("<true/>") + "<?xml version=\"1.0\"?>"},
      {"unterminated comment", "<!-- " + doc("<true/>")},
      {"unterminated declaration", "<?xml "},
      {"missing end tag", "<plist><true/>"},
      {"mismatched end tag", doc("<string>a</integer>")},
      {"unknown element", doc("<uid>1</uid>")},
      {"text holding a less-than sign", doc("<string>a<b</string>")},
      {"markup inside a string", doc("<string><b/></string>")},
      {"unknown entity", doc("<string>&nbsp;</string>")},
      {"entity without a semicolon", doc("<string>&amp</string>")},
      {"reference to code point 0", doc("<string>&#0;</string>")},
      {"reference to a surrogate", doc("<string>&#xD800;</string>")},
      {"reference beyond Unicode", doc("<string>&#x110000;</string>")},
      {"reference without digits", doc("<string>&#x;</string>")},
      {"reference with a bad digit", doc("<string>&#1a;</string>")},
      {"integer overflow", doc("<integer>9223372036854775808</integer>")},
      {"negative integer overflow", doc("<integer>-9223372036854775809</integer>")},
      {"hexadecimal overflow", doc("<integer>0x8000000000000000</integer>")},
      {"upper-case hexadecimal prefix", doc("<integer>0X10</integer>")},
      {"signed hexadecimal", doc("<integer>-0x10</integer>")},
      {"two signs", doc("<integer>+-1</integer>")},
      {"empty integer", doc("<integer> </integer>")},
      {"integer with a fraction", doc("<integer>1.5</integer>")},
      {"integer with inner space", doc("<integer>1 2</integer>")},
      {"real that is not a number", doc("<real>x</real>")},
      {"data that is not Base64", doc("<data>@@@@</data>")},
      {"data of a wrong length", doc("<data>AAE</data>")},
      {"true with content", doc("<true>1</true>")},
      {"dict value without a key", doc("<dict><string>a</string></dict>")},
      {"dict key without a value", doc("<dict><key>a</key></dict>")},
      {"dict with two keys in a row", doc("<dict><key>a</key><key>b</key><true/></dict>")},
      {"unclosed dict", doc("<dict><key>a</key><true/>")},
      {"unclosed array", "<plist><array><true/>"},
      {"text between elements", doc("<array>x<true/></array>")},
      {"end tag without a start", doc("</array>")},
      {"start tag cut off", "<plist"},
  };
  // Any fault anywhere in the text must give no value at all, never a partial one.
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(read_plist(text).has_value());
  }
}

TEST(PlistReader, ReadsUpTo64KiBAndNoMore) {
  const std::string frame = doc("<string></string>");
  // The frame is the document with an empty string, so padding it with kPlistSizeLimit minus its
  // size makes the total exactly the limit.
  const std::string at_limit =
      doc("<string>" + std::string(kPlistSizeLimit - frame.size(), 'a') + "</string>");
  ASSERT_EQ(at_limit.size(), kPlistSizeLimit);
  EXPECT_TRUE(read_plist(at_limit).has_value());
  // White space after the root is accepted elsewhere, so this refusal comes only from the size.
  EXPECT_FALSE(read_plist(at_limit + " ").has_value());
}

TEST(PlistReader, ReadsNestingAsDeepAsTheLimitAllows) {
  // About 9000 levels: enough to exhaust a small thread stack if nesting recursed.
  std::string text = "<plist>";
  std::size_t depth = 0;
  // Each level costs 7 bytes to open and 8 to close, plus 8 for the closing plist tag. The loop
  // adds a level only while the finished document would stay below kPlistSizeLimit, so depth ends
  // near (kPlistSizeLimit − 15) / 15.
  while (text.size() + 7 + 8 * (depth + 1) + 8 < kPlistSizeLimit) {
    text += "<array>";
    ++depth;
  }
  for (std::size_t i = 0; i < depth; ++i)
    text += "</array>";
  text += "</plist>";
  const auto value = read_plist(text);
  ASSERT_TRUE(value.has_value());
  const PlistValue* level = &*value;
  std::size_t seen = 0;
  // Walks down through the first element of each array and counts the levels; the innermost array
  // is empty, which ends the walk.
  while (const auto* array = std::get_if<PlistArray>(&level->value)) {
    ++seen;
    if (array->empty())
      break;
    level = &array->front();
  }
  EXPECT_EQ(seen, depth);
  // Guards against the loop building too shallow a document to test anything.
  EXPECT_GT(depth, 4000u);
}

}  // namespace
}  // namespace tamrin
