/*
 * Checks the two text predicates side by side on one table, then checks split_text_pieces. That
 * function turns UTF-8 into UTF-16 pieces: a grapheme cluster stays in one piece when it fits, tab
 * and line feed become their own pieces, the Enter flag adds a final enter piece, and no piece
 * exceeds 20 units.
 */
#include "core/frames/front_app_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/frames/text_pieces.hpp"

namespace tamrin {
namespace {

TEST(FrontAppText, CharacterRules) {
  struct Case {
    const char* name;
    std::string text;
    bool clean;    // the rule for front-app record texts
    bool typable;  // the rule for texts to type
  };
  // The two rules differ only on tab and line feed, which are typable but not clean. Joiners and
  // tag letters pass only inside a complete cluster, such as a subdivision flag ended by its
  // cancel tag.
  const Case cases[] = {
      {"plain", "Hello, world", true, true},
      {"empty", "", true, true},
      {"accents and emoji", "caf\u00E9 \U0001F600", true, true},
      {"tab and line feed", "a\tb\n", false, true},
      {"carriage return", "a\rb", false, false},
      {"other control", "a\x01", false, false},
      {"joiner inside", "\U0001F468\u200D\U0001F469", true, true},
      {"joiner at the start", "\u200Da", false, false},
      {"joiner at the end", "a\u200D", false, false},
      {"only format characters", "\u200B", false, false},
      {"line separator", "a\u2028b", false, false},
      {"private use", "a\uE000", false, false},
      {"unassigned", "a\U000E0000", false, false},
      {"noncharacter U+FDD0", "a\uFDD0", false, false},
      {"noncharacter U+1FFFE", "a\U0001FFFE", false, false},
      {"bad UTF-8", "a\xC3", false, false},
      {"encoded surrogate", "a\xED\xA0\x80", false, false},
      {"subdivision flag", "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F",
       true, true},
      {"tag letters without a base", "\U000E0067\U000E007F", false, false},
      {"tag letters never cancelled", "\U0001F3F4\U000E0067\U000E0062", false, false},
      {"cancel tag alone", "a\U000E007F", false, false},
      {"tag after a joiner", "a\u200D\U000E0067\U000E007F", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_clean_front_app_text(c.text), c.clean) << c.name;
    EXPECT_EQ(is_typable_text(c.text), c.typable) << c.name;
  }
}

TEST(TextPieces, SplitsByGraphemeCluster) {
  using P = TextPiece;
  struct Case {
    const char* name;
    std::string text;
    bool enter;
    std::vector<TextPiece> pieces;
  };
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
  // Returns e followed by marks copies of U+0301: one cluster of 1 + marks UTF-16 units.
  const auto accented = [](int marks) {
    std::string text = "e";
    for (int i = 0; i < marks; ++i)
      text += "\u0301";
    return text;
  };
  // accented(19) fills exactly 20 units and stays whole; accented(25) is a single 26-unit cluster,
  // so it is cut after 20 units and the 6 remaining marks form a second piece.
  const Case cases[] = {
      {"letters, tab, Enter flag",
       "a\tb",
       true,
       {P::text(u"a"), P::tab(), P::text(u"b"), P::enter()}},
      {"line feed", "x\ny", false, {P::text(u"x"), P::enter(), P::text(u"y")}},
      {"surrogate pair", "\U0001F600", false, {P::text(u"\U0001F600")}},
      {"family emoji is one cluster",
       family,
       false,
       {P::text(u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466")}},
      {"20 units in one piece",
       accented(19),
       false,
       {P::text(std::u16string(u"e") + std::u16string(19, u'\u0301'))}},
      {"26 units cut into 20 and 6",
       accented(25),
       false,
       {P::text(std::u16string(u"e") + std::u16string(19, u'\u0301')),
        P::text(std::u16string(6, u'\u0301'))}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(split_text_pieces(c.text, c.enter), c.pieces) << c.name;
}

TEST(TextPieces, NeverSplitsASurrogatePairAtTheLimit) {
  // Nineteen units of accents, then a supplementary mark would make 21: it starts a new piece.
  std::string text = "e";
  for (int i = 0; i < 18; ++i)
    text += "\u0301";
  text += "\U0001D167";  // a combining mark outside the BMP
  // The expected 19-unit first piece holds e and 18 accents, since the two-unit mark would bring
  // it to 21.
  const auto pieces = split_text_pieces(text, false);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].units.size(), 19u);
  EXPECT_EQ(pieces[1].units, u"\U0001D167");
}

}  // namespace
}  // namespace tamrin
