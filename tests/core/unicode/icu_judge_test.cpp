// ICU, the reference implementation of Unicode, judges the product's Unicode answers; only this
// test links it. Categories, white space and grapheme break classes are compared for every code
// point, the break rules over every short sequence of code point kinds, and the shared table of
// tricky texts against ICU's own segmentation. The front-app text rules rest on the categories
// alone, so the table's answers for them follow from the category check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/unicode/character_class.hpp"
#include "core/unicode/grapheme_break.hpp"
#include "core/unicode/grapheme_clusters.hpp"
#include "core/unicode/utf8.hpp"
#include "core/wire/display_name.hpp"
#include "tests/support/unicode_corpus.hpp"

namespace tamrin {
namespace {

// The last code point. The full sweeps include it, and the checks also probe one past it.
constexpr UChar32 kLastCodePoint = 0x10FFFF;

// Maps ICU's general category onto the product's enum one case at a time. Unassigned code points,
// and any value not listed, fall to the default.
GeneralCategory icu_category(UChar32 c) {
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
      return GeneralCategory::UppercaseLetter;
    case U_LOWERCASE_LETTER:
      return GeneralCategory::LowercaseLetter;
    case U_TITLECASE_LETTER:
      return GeneralCategory::TitlecaseLetter;
    case U_MODIFIER_LETTER:
      return GeneralCategory::ModifierLetter;
    case U_OTHER_LETTER:
      return GeneralCategory::OtherLetter;
    case U_NON_SPACING_MARK:
      return GeneralCategory::NonspacingMark;
    case U_COMBINING_SPACING_MARK:
      return GeneralCategory::SpacingMark;
    case U_ENCLOSING_MARK:
      return GeneralCategory::EnclosingMark;
    case U_DECIMAL_DIGIT_NUMBER:
      return GeneralCategory::DecimalNumber;
    case U_LETTER_NUMBER:
      return GeneralCategory::LetterNumber;
    case U_OTHER_NUMBER:
      return GeneralCategory::OtherNumber;
    case U_CONNECTOR_PUNCTUATION:
      return GeneralCategory::ConnectorPunctuation;
    case U_DASH_PUNCTUATION:
      return GeneralCategory::DashPunctuation;
    case U_START_PUNCTUATION:
      return GeneralCategory::OpenPunctuation;
    case U_END_PUNCTUATION:
      return GeneralCategory::ClosePunctuation;
    case U_INITIAL_PUNCTUATION:
      return GeneralCategory::InitialPunctuation;
    case U_FINAL_PUNCTUATION:
      return GeneralCategory::FinalPunctuation;
    case U_OTHER_PUNCTUATION:
      return GeneralCategory::OtherPunctuation;
    case U_MATH_SYMBOL:
      return GeneralCategory::MathSymbol;
    case U_CURRENCY_SYMBOL:
      return GeneralCategory::CurrencySymbol;
    case U_MODIFIER_SYMBOL:
      return GeneralCategory::ModifierSymbol;
    case U_OTHER_SYMBOL:
      return GeneralCategory::OtherSymbol;
    case U_SPACE_SEPARATOR:
      return GeneralCategory::SpaceSeparator;
    case U_LINE_SEPARATOR:
      return GeneralCategory::LineSeparator;
    case U_PARAGRAPH_SEPARATOR:
      return GeneralCategory::ParagraphSeparator;
    case U_CONTROL_CHAR:
      return GeneralCategory::Control;
    case U_FORMAT_CHAR:
      return GeneralCategory::Format;
    case U_SURROGATE:
      return GeneralCategory::Surrogate;
    case U_PRIVATE_USE_CHAR:
      return GeneralCategory::PrivateUse;
    default:
      return GeneralCategory::Unassigned;
  }
}

GraphemeBreakClass icu_break_class(UChar32 c) {
  using C = GraphemeBreakClass;
  // Checked before the break property, so any code point with this property is classed
  // ExtendedPictographic whatever its Grapheme_Cluster_Break value is.
  if (u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC))
    return C::ExtendedPictographic;
  switch (u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK)) {
    case U_GCB_CONTROL:
      return C::Control;
    case U_GCB_CR:
      return C::CR;
    case U_GCB_LF:
      return C::LF;
    case U_GCB_EXTEND:
      return C::Extend;
    case U_GCB_L:
      return C::L;
    case U_GCB_V:
      return C::V;
    case U_GCB_T:
      return C::T;
    case U_GCB_LV:
      return C::LV;
    case U_GCB_LVT:
      return C::LVT;
    case U_GCB_REGIONAL_INDICATOR:
      return C::RegionalIndicator;
    case U_GCB_SPACING_MARK:
      return C::SpacingMark;
    case U_GCB_PREPEND:
      return C::Prepend;
    case U_GCB_ZWJ:
      return C::ZWJ;
    default:
      return C::Other;
  }
}

// Only consonants and viramas in these six scripts count for the conjunct rule. The same syllabic
// category in any other script does not.
bool in_conjunct_script(UChar32 c) {
  UErrorCode status = U_ZERO_ERROR;
  // The status is not checked. A failed lookup gives a script outside the list and so returns
  // false.
  switch (uscript_getScript(c, &status)) {
    case USCRIPT_BENGALI:
    case USCRIPT_DEVANAGARI:
    case USCRIPT_GUJARATI:
    case USCRIPT_ORIYA:
    case USCRIPT_TELUGU:
    case USCRIPT_MALAYALAM:
      return true;
    default:
      return false;
  }
}

GraphemeBreakProperties icu_break_properties(UChar32 c) {
  GraphemeBreakProperties p;
  p.break_class = icu_break_class(c);
  const auto syllabic = u_getIntPropertyValue(c, UCHAR_INDIC_SYLLABIC_CATEGORY);
  p.linking_consonant = in_conjunct_script(c) && syllabic == U_INSC_CONSONANT;
  p.virama = in_conjunct_script(c) && syllabic == U_INSC_VIRAMA;
  // ZWJ always extends a conjunct. An Extend code point does so only if its combining class is
  // non-zero.
  p.extends_conjunct = p.break_class == GraphemeBreakClass::ZWJ ||
                       (p.break_class == GraphemeBreakClass::Extend && u_getCombiningClass(c) != 0);
  return p;
}

// Compares the four fields one by one.
bool same(const GraphemeBreakProperties& a, const GraphemeBreakProperties& b) {
  return a.break_class == b.break_class && a.linking_consonant == b.linking_consonant &&
         a.virama == b.virama && a.extends_conjunct == b.extends_conjunct;
}

// The class times 8 plus three flag bits gives each combination its own number. For example, class
// 2 with only linking_consonant set gives 2 × 8 + 4 = 20.
int properties_key(const GraphemeBreakProperties& p) {
  return static_cast<int>(p.break_class) * 8 + p.linking_consonant * 4 + p.virama * 2 +
         p.extends_conjunct;
}

std::string hex(UChar32 c) {
  char text[16];
  // At least four hex digits, so 0x41 prints as U+0041 and 0x10FFFF as U+10FFFF.
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

// The byte sizes of ICU's extended grapheme clusters of UTF-8 text.
std::vector<std::size_t> icu_clusters(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // One iterator for the whole run: building one costs far more than a short text.
  static const std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  UText utext = UTEXT_INITIALIZER;
  // The text is opened as UTF-8, so the boundaries the iterator returns are byte offsets, and
  // their differences are cluster sizes in bytes.
  utext_openUTF8(&utext, text.data(), static_cast<std::int64_t>(text.size()), &status);
  breaks->setText(&utext, status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  std::vector<std::size_t> sizes;
  // first() gives the starting boundary. Each next() closes one cluster until DONE, so empty text
  // gives no sizes.
  std::int32_t start = breaks->first();
  for (std::int32_t end = breaks->next(); end != icu::BreakIterator::DONE;
       start = end, end = breaks->next())
    sizes.push_back(static_cast<std::size_t>(end - start));
  utext_close(&utext);
  return sizes;
}

std::vector<std::size_t> product_clusters(std::string_view text) {
  std::vector<std::size_t> sizes;
  GraphemeClusters walk(text);
  // The walk signals its end with an empty cluster, so the product's clusters are never empty.
  for (std::string_view cluster = walk.next(); !cluster.empty(); cluster = walk.next())
    sizes.push_back(cluster.size());
  return sizes;
}

// The name cleaner built from ICU alone: U+FFFD for ill-formed UTF-8, ICU's clusters and
// categories, the byte limit.
std::string icu_cleaned(std::string_view text) {
  // First pass: every ill-formed sequence is read as U+FFFD and re-encoded. valid is therefore
  // well-formed, which lets the later passes use the unchecked ICU macros.
  std::string valid;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    char encoded[U8_MAX_LENGTH];
    std::int32_t n = 0;
    U8_APPEND_UNSAFE(encoded, n, c);
    valid.append(encoded, static_cast<std::size_t>(n));
  }
  // A bit mask over the ICU categories whose code points make a whole cluster disappear.
  constexpr std::uint32_t kDropped = U_MASK(U_CONTROL_CHAR) | U_MASK(U_FORMAT_CHAR) |
                                     U_MASK(U_LINE_SEPARATOR) | U_MASK(U_PARAGRAPH_SEPARATOR) |
                                     U_MASK(U_PRIVATE_USE_CHAR) | U_MASK(U_SURROGATE) |
                                     U_MASK(U_UNASSIGNED);
  std::string cleaned;
  std::size_t at = 0;
  // A cluster is dropped whole if any one of its code points is in a dropped category. So a letter
  // joined to a format character goes with it.
  for (std::size_t size : icu_clusters(valid)) {
    const std::string_view cluster = std::string_view(valid).substr(at, size);
    at += size;
    bool dropped = false;
    const auto* cluster_bytes = reinterpret_cast<const std::uint8_t*>(cluster.data());
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(size);) {
      UChar32 c;
      U8_NEXT_UNSAFE(cluster_bytes, i, c);
      dropped = dropped || (U_MASK(u_charType(c)) & kDropped) != 0;
    }
    if (dropped)
      continue;
    // The loop stops at the first cluster that would pass the limit instead of skipping it. With
    // two bytes of room left, a three-byte cluster ends the name even if a one-byte cluster
    // follows, and no cluster is ever split.
    if (cleaned.size() + size > kDisplayNameLimit)
      break;
    cleaned.append(cluster);
  }
  return cleaned;
}

// Encodes with the product's own encoder. The samples never include surrogates.
std::string utf8_of(UChar32 c) {
  std::string text;
  append_utf8(text, static_cast<char32_t>(c));
  return text;
}

TEST(IcuJudge, EveryCodePointHasIcusCategoryWhiteSpaceAndBreakProperties) {
  std::vector<std::string> differences;
  // Collection stops after 20 differences, which keeps the failure message short.
  for (UChar32 c = 0; c <= kLastCodePoint && differences.size() < 20; ++c) {
    const auto code_point = static_cast<char32_t>(c);
    if (general_category(code_point) != icu_category(c))
      differences.push_back(hex(c) + " category");
    if (is_white_space(code_point) != static_cast<bool>(u_isUWhiteSpace(c)))
      differences.push_back(hex(c) + " white space");
    if (!same(grapheme_break_properties(code_point), icu_break_properties(c)))
      differences.push_back(hex(c) + " grapheme break properties");
  }
  EXPECT_THAT(differences, testing::IsEmpty());
  // One past the last code point must be unassigned and not white space.
  EXPECT_EQ(general_category(0x110000), GeneralCategory::Unassigned);
  EXPECT_FALSE(is_white_space(0x110000));
}

// Every string of up to four bytes drawn from the bytes where UTF-8's rules change (ASCII, the
// edges of the continuation ranges, every kind of lead byte, bytes never used) decodes into the
// code points and replacement characters ICU reads from it.
TEST(IcuJudge, ShortByteStringsDecodeAsIcuReadsThem) {
  // These 25 bytes give 25, 625, 15625 and 390625 strings for lengths 1 to 4.
  const std::uint8_t edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  constexpr std::size_t kEdges = sizeof edges;
  std::vector<std::string> differences;
  std::string text;
  for (std::size_t length = 1; length <= 4; ++length) {
    std::size_t count = 1;
    for (std::size_t i = 0; i < length; ++i)
      count *= kEdges;
    for (std::size_t n = 0; n < count && differences.size() < 20; ++n) {
      text.clear();
      // n is read as a base-25 number, lowest digit first. For example, n = 26 at length 2 gives
      // edges[1], edges[1], which is "AA".
      for (std::size_t i = 0, rest = n; i < length; ++i, rest /= kEdges)
        text.push_back(static_cast<char>(edges[rest % kEdges]));
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
      const auto size = static_cast<std::int32_t>(text.size());
      bool icu_valid = true;
      for (std::int32_t at = 0; at < size;) {
        const Utf8Step step = decode_utf8_at(text, static_cast<std::size_t>(at));
        std::int32_t end = at;
        UChar32 c;
        // U8_NEXT_OR_FFFD gives the code point and the advance. The strict U8_NEXT returns a
        // negative value for an ill-formed sequence, and that supplies the well_formed answer.
        U8_NEXT_OR_FFFD(bytes, end, size, c);
        std::int32_t strict_end = at;
        UChar32 strict;
        U8_NEXT(bytes, strict_end, size, strict);
        icu_valid = icu_valid && strict >= 0;
        if (step.code_point != static_cast<char32_t>(c) || end - at != step.length ||
            step.well_formed != (strict >= 0))
          differences.push_back(testing::PrintToString(text));
        // The walk moves on by ICU's length. Where the product's length differs, the string has
        // already been recorded.
        at = end;
      }
      // The whole string is valid only if every step was.
      if (is_valid_utf8(text) != icu_valid)
        differences.push_back(testing::PrintToString(text) + " validity");
    }
  }
  EXPECT_THAT(differences, testing::IsEmpty());
}

// Code points of every kind the break rules tell apart: the first, a middle one and the last of
// each.
std::vector<UChar32> break_class_samples() {
  // Groups every non-surrogate code point by its packed break properties. The map keeps the kinds
  // in key order.
  std::map<int, std::vector<UChar32>> by_class;
  for (UChar32 c = 0; c <= kLastCodePoint; ++c) {
    if (U_IS_SURROGATE(c))
      continue;
    by_class[properties_key(icu_break_properties(c))].push_back(c);
  }
  std::vector<UChar32> samples;
  // A kind with one or two members repeats a code point among its three samples.
  for (const auto& [klass, members] : by_class) {
    samples.push_back(members.front());
    samples.push_back(members[members.size() / 2]);
    samples.push_back(members.back());
  }
  return samples;
}

TEST(IcuJudge, ClustersOfEveryShortSequenceOfBreakClassesAgree) {
  const std::vector<UChar32> samples = break_class_samples();
  std::vector<std::string> differences;
  // Once 20 differences are recorded, the condition short-circuits and neither segmenter runs
  // again.
  const auto compare = [&](const std::string& text, const std::string& what) {
    if (differences.size() < 20 && product_clusters(text) != icu_clusters(text))
      differences.push_back(what);
  };
  // Every ordered pair of samples is tested. The third code point is taken from every third
  // sample, which is the first member of each kind.
  for (UChar32 a : samples) {
    for (UChar32 b : samples) {
      compare(utf8_of(a) + utf8_of(b), hex(a) + " " + hex(b));
      // A third code point of each kind brings in the rules that look further back (emoji
      // joined by ZWJ, pairs of regional indicators, conjuncts).
      for (std::size_t k = 0; k < samples.size(); k += 3)
        compare(utf8_of(a) + utf8_of(b) + utf8_of(samples[k]),
                hex(a) + " " + hex(b) + " " + hex(samples[k]));
    }
  }
  EXPECT_THAT(differences, testing::IsEmpty());
}

TEST(IcuJudge, TheSharedTableHoldsIcusAnswers) {
  for (const unicode_corpus::UnicodeCase& c : unicode_corpus::all_cases()) {
    SCOPED_TRACE(c.what);
    // Checks the shared table against ICU itself, both the cluster sizes and the cleaned name
    // built by icu_cleaned.
    EXPECT_EQ(icu_clusters(c.text), c.clusters);
    EXPECT_EQ(icu_cleaned(c.text), c.cleaned);
  }
}

TEST(IcuJudge, TheProductAnswersAsTheSharedTableSays) {
  // Together with the previous test, this ties the product to ICU's answers for every text in the
  // table.
  EXPECT_THAT(unicode_corpus::mismatches(), testing::IsEmpty());
}

}  // namespace
}  // namespace tamrin
