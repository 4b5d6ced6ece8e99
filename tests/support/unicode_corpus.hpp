/*
 * Builds a table of tricky texts, each with the grapheme-cluster sizes, cleaned display name,
 * front-app verdict and typable verdict it must get, and checks the current build against every
 * row. Hand-written rows cover single Unicode rules; generated rows slide several clusters across
 * the display-name limit, one byte at a time. The checking pass walks each text with the cluster
 * iterator and the name, label, front-app, typable and text-piece functions. It returns one
 * readable line per disagreement, so an empty result means the build agrees with the whole table.
 * Expected text pieces are not stored but derived from the recorded cluster sizes, with UTF-16
 * built by a small local encoder.
 */
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/frames/front_app_text.hpp"
#include "core/frames/text_pieces.hpp"
#include "core/unicode/grapheme_clusters.hpp"
#include "core/unicode/utf8.hpp"
#include "core/wire/display_name.hpp"

// Tricky texts and what the Unicode rules make of them: grapheme clusters, the cleaned display
// name, the two front-app text rules and the text pieces. On Linux a test checks every expectation
// here against ICU; the Windows check program runs the same table through its own build. Plain
// C++ without a test framework, so that both can use it.
namespace tamrin::unicode_corpus {

// One row of the table; `clusters` must add up to the byte size of `text`, because the expected
// pieces are cut from the text by those sizes.
struct UnicodeCase {
  // Label that starts every mismatch line reported for this row.
  std::string what;
  // Raw bytes, which may be ill-formed UTF-8 or hold a NUL, so the NUL row builds its string with
  // an explicit length.
  std::string text;
  // The byte sizes of the text's extended grapheme clusters, in order; an ill-formed sequence
  // counts as one U+FFFD.
  std::vector<std::size_t> clusters;
  std::string cleaned;  // clean_display_name(text), limit 64
  // Expected result of is_clean_front_app_text for `text`.
  bool front_app_clean = false;
  // Expected result of is_typable_text; only rows where this is true also have their text pieces
  // checked.
  bool typable = false;
};

inline std::string repeated(char c, std::size_t n) {
  return std::string(n, c);
}

// Cluster sizes for a run of n single-byte clusters, such as plain ASCII or one byte per U+FFFD.
inline std::vector<std::size_t> ones(std::size_t n) {
  return std::vector<std::size_t>(n, 1);
}

inline std::vector<UnicodeCase> hand_cases() {
  // Built once so the ZWJ family row can use the joined sequence by name.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  return {
      {"plain", "iPad 7", ones(6), "iPad 7", true, true},
      {"empty", "", {}, "", true, true},
      {"combining marks stay with their base",
       "e\u0301\u0323x",
       {5, 1},
       "e\u0301\u0323x",
       true,
       true},
      {"combining mark with no base", "\u0301a", {2, 1}, "\u0301a", true, true},
      {"Hangul jamo L V T", "\u1100\u1161\u11A8", {9}, "\u1100\u1161\u11A8", true, true},
      {"Hangul LV syllable and T", "\uAC00\u11A8", {6}, "\uAC00\u11A8", true, true},
      {"Hangul L L V", "\u1100\u1100\u1161", {9}, "\u1100\u1100\u1161", true, true},
      {"Hangul LVT syllable then V", "\uAC01\u1161", {3, 3}, "\uAC01\u1161", true, true},
      {"emoji with skin tone", "\U0001F44D\U0001F3FD", {8}, "\U0001F44D\U0001F3FD", true, true},
      {"skin tone alone", "\U0001F3FB", {4}, "\U0001F3FB", true, true},
      // The joiner is a format character, so a joined sequence is dropped whole from a name.
      {"family joined by ZWJ", family, {18}, "", true, true},
      {"ZWJ sequence with skin tone", "\U0001F469\U0001F3FD\u200D\U0001F4BB", {15}, "", true, true},
      {"heart on fire", "\u2764\uFE0F\u200D\U0001F525", {13}, "", true, true},
      {"ZWJ after a letter does not join", "a\u200D\U0001F469", {4, 4}, "\U0001F469", true, true},
      {"ZWJ then a letter", "\U0001F468\u200Da", {7, 1}, "a", true, true},
      {"emoji presentation selector", "\u2764\uFE0F", {6}, "\u2764\uFE0F", true, true},
      {"three regional indicators",
       "\U0001F1EB\U0001F1EE\U0001F1F8",
       {8, 4},
       "\U0001F1EB\U0001F1EE\U0001F1F8",
       true,
       true},
      {"two flags",
       "\U0001F1EB\U0001F1EE\U0001F1F8\U0001F1EA",
       {8, 8},
       "\U0001F1EB\U0001F1EE\U0001F1F8\U0001F1EA",
       true,
       true},
      // Tag characters are format characters: a name loses the whole flag.
      {"subdivision flag",
       "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F",
       {28},
       "",
       true,
       true},
      {"tag letters without a base", "\U000E0067\U000E007F", {8}, "", false, false},
      {"keycap", "1\uFE0F\u20E3", {7}, "1\uFE0F\u20E3", true, true},
      {"variation selector of plane 14", "\u8FBB\U000E0100", {7}, "\u8FBB\U000E0100", true, true},
      {"Devanagari spacing mark", "\u0915\u093F", {6}, "\u0915\u093F", true, true},
      // A virama joins two consonants of these scripts into one conjunct.
      {"Devanagari conjunct", "\u0915\u094D\u0937", {9}, "\u0915\u094D\u0937", true, true},
      {"conjunct across a ZWJ", "\u0915\u094D\u200D\u0937", {12}, "", true, true},
      {"conjunct across scripts", "\u0915\u094D\u0AB7", {9}, "\u0915\u094D\u0AB7", true, true},
      {"virama after a vowel", "\u0905\u094D\u0937", {6, 3}, "\u0905\u094D\u0937", true, true},
      {"vowel sign before the virama",
       "\u0915\u093F\u094D\u0937",
       {9, 3},
       "\u0915\u093F\u094D\u0937",
       true,
       true},
      {"mark of combining class 0 before the virama",
       "\u0915\u0900\u094D\u0937",
       {9, 3},
       "\u0915\u0900\u094D\u0937",
       true,
       true},
      {"Thai SARA AM", "\u0E01\u0E33", {6}, "\u0E01\u0E33", true, true},
      {"prepended concatenation mark at the start", "\u06001", {3}, "", false, false},
      {"prepended concatenation mark inside", "x\u06001", {1, 3}, "x", true, true},
      {"CR LF", "a\r\nb", {1, 2, 1}, "ab", false, false},
      {"tab and line feed", "a\tb\n", ones(4), "ab", false, true},
      {"NUL", std::string("a\0b", 3), ones(3), "ab", false, false},
      {"NEXT LINE", "a\u0085", {1, 2}, "a", false, false},
      {"zero-width space at the start", "\u200Ba", {3, 1}, "a", false, false},
      {"direction override inside", "a\u202Eb", {1, 3, 1}, "ab", true, true},
      {"soft hyphen inside", "a\u00ADb", {1, 2, 1}, "ab", true, true},
      {"line separator", "a\u2028b", {1, 3, 1}, "ab", false, false},
      {"paragraph separator", "a\u2029", {1, 3}, "a", false, false},
      {"private use", "a\uE000b", {1, 3, 1}, "ab", false, false},
      {"private use of plane 15", "\U000F0000", {4}, "", false, false},
      {"unassigned", "a\u0378", {1, 2}, "a", false, false},
      {"unassigned default-ignorable", "a\u2065b", {1, 3, 1}, "ab", false, false},
      // Unassigned code points already have break classes: Control for the default-ignorable
      // ones, Extended_Pictographic in the emoji blocks.
      {"unassigned default-ignorable before a mark",
       "\u2065\u0301",
       {3, 2},
       "\u0301",
       false,
       false},
      {"unassigned pictograph joined by ZWJ", "\U0001F02C\u200D\U0001F600", {11}, "", false, false},
      {"noncharacter U+FDD0", "a\uFDD0", {1, 3}, "a", false, false},
      {"noncharacter U+FFFE", "\uFFFEa", {3, 1}, "a", false, false},
      {"replacement character", "\uFFFD", {3}, "\uFFFD", true, true},
      {"encoded surrogate", "a\xED\xA0\x80", ones(4), "a\uFFFD\uFFFD\uFFFD", false, false},
      {"cut four-byte sequence",
       "\xF0\x9F\x98"
       "a",
       {3, 1},
       "\uFFFD"
       "a",
       false,
       false},
      {"overlong slash", "\xC0\xAF", ones(2), "\uFFFD\uFFFD", false, false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", ones(4), "\uFFFD\uFFFD\uFFFD\uFFFD", false, false},
      {"stray byte before a combining mark", "\x80\u0301", {3}, "\uFFFD\u0301", false, false},
      {"stray bytes",
       "a\xFF\xFE"
       "b",
       ones(4),
       "a\uFFFD\uFFFD"
       "b",
       false, false},
  };
}

// Every way a cluster can meet the 64-byte cut: x's, the cluster, then "y".
inline std::vector<UnicodeCase> cut_cases() {
  // One cluster to place at the cut, with whether the name cleaner keeps it at all; the ZWJ family
  // is dropped whole because the joiner is a format character.
  struct Cluster {
    const char* what;
    std::string bytes;
    bool kept;  // by the name cleaner
  };
  const Cluster clusters[] = {
      {"two-byte letter", "\u00E9", true},
      {"letter and combining mark", "e\u0301", true},
      {"plane 2 ideograph", "\U00020000", true},
      {"keycap", "1\uFE0F\u20E3", true},
      {"flag", "\U0001F1EB\U0001F1EE", true},
      {"emoji with skin tone", "\U0001F44D\U0001F3FD", true},
      {"Hangul jamo", "\u1100\u1161\u11A8", true},
      {"family joined by ZWJ", "\U0001F468\u200D\U0001F469\u200D\U0001F467", false},
  };
  // The generated offsets below assume every cluster is shorter than this limit, since `kLimit -
  // size - 1` is unsigned.
  constexpr std::size_t kLimit = kDisplayNameLimit;
  std::vector<UnicodeCase> cases;
  for (const Cluster& cluster : clusters) {
    const std::size_t size = cluster.bytes.size();
    // Pads run from the first offset where the cluster and "y" fit exactly up to a pad that fills
    // the limit alone. For the two-byte letter that is 61 through 64: four rows.
    for (std::size_t pad = kLimit - size - 1; pad <= kLimit; ++pad) {
      UnicodeCase c;
      c.what = std::string(cluster.what) + " after " + std::to_string(pad) + " bytes";
      c.text = repeated('x', pad) + cluster.bytes + "y";
      // The expected clusters say the cluster stays whole, merging neither with the x's before it
      // nor the "y" after it.
      c.clusters = ones(pad);
      c.clusters.push_back(size);
      c.clusters.push_back(1);
      c.cleaned = repeated('x', pad);
      // Bytes the cleaned name holds once the cluster is added; a dropped cluster adds nothing.
      const std::size_t kept_size = pad + (cluster.kept ? size : 0);
      // A cluster that does not fit whole is left out rather than cut. For the two-byte letter,
      // pad 61 gives 61 x's, the letter and "y" (64 bytes), pad 62 gives 62 x's and the letter,
      // and pads 63 and 64 give only the x's.
      if (kept_size <= kLimit) {
        if (cluster.kept)
          c.cleaned += cluster.bytes;
        // "y" follows only when the cluster fitted too. For the dropped family cluster, "y" is
        // kept for every pad up to 63.
        if (kept_size + 1 <= kLimit)
          c.cleaned += "y";
      }
      // Every generated row is plain enough to pass both front-app rules.
      c.front_app_clean = true;
      c.typable = true;
      cases.push_back(std::move(c));
    }
  }
  return cases;
}

// Hand rows come first, then the generated cut rows, which is also the order mismatch lines appear
// in.
inline std::vector<UnicodeCase> all_cases() {
  std::vector<UnicodeCase> cases = hand_cases();
  for (UnicodeCase& c : cut_cases())
    cases.push_back(std::move(c));
  return cases;
}

// Formats sizes as "{5 1}"; a space goes before every number but the first, since only then is the
// text longer than "{". An empty list gives "{}".
inline std::string sizes_text(const std::vector<std::size_t>& sizes) {
  std::string text = "{";
  for (std::size_t size : sizes)
    text += (text.size() > 1 ? " " : "") + std::to_string(size);
  return text + "}";
}

// Re-encodes UTF-8 as UTF-16 for text pieces; it is used only on rows marked typable.
inline std::u16string utf16_of(std::string_view text) {
  std::u16string units;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = decode_utf8_at(text, at);
    at += step.length;
    // Code points below 0x10000 take one unit; larger ones become a surrogate pair. For example,
    // U+1F600 less 0x10000 is 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (step.code_point < 0x10000) {
      units.push_back(static_cast<char16_t>(step.code_point));
    } else {
      units.push_back(static_cast<char16_t>(0xD800 + ((step.code_point - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((step.code_point - 0x10000) & 0x3FF)));
    }
  }
  return units;
}

// The pieces of a typable text whose clusters are all short: one per cluster.
inline std::vector<TextPiece> expected_pieces(const UnicodeCase& c) {
  std::vector<TextPiece> pieces;
  std::size_t at = 0;
  // Cuts the text by the recorded cluster sizes in order; a lone tab or line-feed cluster becomes
  // its own key piece, and any other cluster becomes a text piece.
  for (std::size_t size : c.clusters) {
    const std::string_view cluster = std::string_view(c.text).substr(at, size);
    at += size;
    if (cluster == "\t")
      pieces.push_back(TextPiece::tab());
    else if (cluster == "\n")
      pieces.push_back(TextPiece::enter());
    else
      pieces.push_back(TextPiece::text(utf16_of(cluster)));
  }
  return pieces;
}

// What this build answers differently from the table, one line per difference.
inline std::vector<std::string> mismatches() {
  std::vector<std::string> found;
  // Collects a difference under the row's label instead of stopping, so one run reports every
  // disagreement.
  const auto differ = [&found](const UnicodeCase& c, const std::string& what) {
    found.push_back(c.what + ": " + what);
  };
  for (const UnicodeCase& c : all_cases()) {
    std::vector<std::size_t> sizes;
    GraphemeClusters walk(c.text);
    // The walk is taken to end at the first empty cluster, so an empty text yields no sizes,
    // matching the empty row.
    for (std::string_view cluster = walk.next(); !cluster.empty(); cluster = walk.next())
      sizes.push_back(cluster.size());
    if (sizes != c.clusters)
      differ(c, "clusters " + sizes_text(sizes) + ", want " + sizes_text(c.clusters));
    if (clean_display_name(c.text) != c.cleaned)
      differ(c, "cleaned name differs");
    // A label counts as valid exactly when cleaning would leave it unchanged, so each row's
    // cleaned name also gives the label verdict.
    if (is_valid_label(c.text) != (c.cleaned == c.text))
      differ(c, "label check differs");
    if (is_clean_front_app_text(c.text) != c.front_app_clean)
      differ(c, "front-app text rule differs");
    if (is_typable_text(c.text) != c.typable)
      differ(c, "typable rule differs");
    // Pieces are compared only for typable texts, since expected_pieces assumes a text that can be
    // typed cluster by cluster.
    if (c.typable && split_text_pieces(c.text, false) != expected_pieces(c))
      differ(c, "text pieces differ");
  }
  return found;
}

}  // namespace tamrin::unicode_corpus
