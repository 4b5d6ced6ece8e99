#include "core/unicode/grapheme_break.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <iterator>

namespace tamrin {
namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Indic_Syllabic_Category=Consonant in the six scripts of the conjunct rule (Unicode 15.0).
constexpr CodePointRange kLinkingConsonants[] = {
    {0x0915, 0x0939}, {0x0958, 0x095F}, {0x0978, 0x097F}, {0x0995, 0x09A8}, {0x09AA, 0x09B0},
    {0x09B2, 0x09B2}, {0x09B6, 0x09B9}, {0x09DC, 0x09DD}, {0x09DF, 0x09DF}, {0x09F0, 0x09F1},
    {0x0A95, 0x0AA8}, {0x0AAA, 0x0AB0}, {0x0AB2, 0x0AB3}, {0x0AB5, 0x0AB9}, {0x0AF9, 0x0AF9},
    {0x0B15, 0x0B28}, {0x0B2A, 0x0B30}, {0x0B32, 0x0B33}, {0x0B35, 0x0B39}, {0x0B5C, 0x0B5D},
    {0x0B5F, 0x0B5F}, {0x0B71, 0x0B71}, {0x0C15, 0x0C28}, {0x0C2A, 0x0C39}, {0x0C58, 0x0C5A},
    {0x0D15, 0x0D3A},
};

// Indic_Syllabic_Category=Virama in those scripts.
constexpr char32_t kViramas[] = {0x094D, 0x09CD, 0x0ACD, 0x0B4D, 0x0C4D, 0x0D4D};

bool is_linking_consonant(char32_t c) {
  const auto* range =
      std::lower_bound(std::begin(kLinkingConsonants), std::end(kLinkingConsonants), c,
                       [](const CodePointRange& r, char32_t value) { return r.last < value; });
  return range != std::end(kLinkingConsonants) && range->first <= c;
}

bool is_virama(char32_t c) {
  return std::find(std::begin(kViramas), std::end(kViramas), c) != std::end(kViramas);
}

GraphemeBreakClass break_class_of(const utf8proc_property_t& property) {
  switch (property.boundclass) {
    case UTF8PROC_BOUNDCLASS_CR:
      return GraphemeBreakClass::CR;
    case UTF8PROC_BOUNDCLASS_LF:
      return GraphemeBreakClass::LF;
    case UTF8PROC_BOUNDCLASS_CONTROL:
      return GraphemeBreakClass::Control;
    case UTF8PROC_BOUNDCLASS_EXTEND:
      return GraphemeBreakClass::Extend;
    case UTF8PROC_BOUNDCLASS_ZWJ:
      return GraphemeBreakClass::ZWJ;
    case UTF8PROC_BOUNDCLASS_REGIONAL_INDICATOR:
      return GraphemeBreakClass::RegionalIndicator;
    case UTF8PROC_BOUNDCLASS_PREPEND:
      return GraphemeBreakClass::Prepend;
    case UTF8PROC_BOUNDCLASS_SPACINGMARK:
      return GraphemeBreakClass::SpacingMark;
    case UTF8PROC_BOUNDCLASS_L:
      return GraphemeBreakClass::L;
    case UTF8PROC_BOUNDCLASS_V:
      return GraphemeBreakClass::V;
    case UTF8PROC_BOUNDCLASS_T:
      return GraphemeBreakClass::T;
    case UTF8PROC_BOUNDCLASS_LV:
      return GraphemeBreakClass::LV;
    case UTF8PROC_BOUNDCLASS_LVT:
      return GraphemeBreakClass::LVT;
    case UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC:
      return GraphemeBreakClass::ExtendedPictographic;
    default:
      return GraphemeBreakClass::Other;
  }
}

// utf8proc gives every unassigned code point the class Other, but the properties reserve two
// kinds for the future: the pictographic blocks are Extended_Pictographic and the
// default-ignorable ranges Control already.
GraphemeBreakClass unassigned_break_class(char32_t c) {
  if ((c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x1FC00 && c <= 0x1FFFD))
    return GraphemeBreakClass::ExtendedPictographic;
  if (c == 0x2065 || (c >= 0xFFF0 && c <= 0xFFF8) || (c >= 0xE0000 && c <= 0xE0FFF))
    return GraphemeBreakClass::Control;
  return GraphemeBreakClass::Other;
}

bool is_break_around(GraphemeBreakClass c) {
  return c == GraphemeBreakClass::Control || c == GraphemeBreakClass::CR ||
         c == GraphemeBreakClass::LF;
}

}  // namespace

GraphemeBreakProperties grapheme_break_properties(char32_t code_point) {
  const utf8proc_property_t& property =
      *utf8proc_get_property(static_cast<utf8proc_int32_t>(code_point));
  GraphemeBreakProperties result;
  result.break_class = property.category == UTF8PROC_CATEGORY_CN
                           ? unassigned_break_class(code_point)
                           : break_class_of(property);
  // The six scripts lie together, from Devanagari to Malayalam.
  if (code_point >= 0x0900 && code_point <= 0x0D7F) {
    result.linking_consonant = is_linking_consonant(code_point);
    result.virama = is_virama(code_point);
  }
  result.extends_conjunct =
      result.break_class == GraphemeBreakClass::ZWJ ||
      (result.break_class == GraphemeBreakClass::Extend && property.combining_class != 0);
  return result;
}

bool GraphemeBreakState::breaks_before(const GraphemeBreakProperties& next) const {
  using C = GraphemeBreakClass;
  const C before = previous_;
  const C after = next.break_class;
  if (before == C::CR && after == C::LF)
    return false;
  if (is_break_around(before) || is_break_around(after))
    return true;
  if (before == C::L && (after == C::L || after == C::V || after == C::LV || after == C::LVT))
    return false;
  if ((before == C::LV || before == C::V) && (after == C::V || after == C::T))
    return false;
  if ((before == C::LVT || before == C::T) && after == C::T)
    return false;
  if (after == C::Extend || after == C::ZWJ || after == C::SpacingMark || before == C::Prepend)
    return false;
  if (next.linking_consonant && conjunct_ == Conjunct::Linked)
    return false;
  if (after == C::ExtendedPictographic && pictographic_ == Pictographic::Joined)
    return false;
  if (after == C::RegionalIndicator && odd_regional_indicators_)
    return false;
  return true;
}

void GraphemeBreakState::add(const GraphemeBreakProperties& properties) {
  using C = GraphemeBreakClass;
  const C added = properties.break_class;
  previous_ = added;
  odd_regional_indicators_ = added == C::RegionalIndicator && !odd_regional_indicators_;

  if (added == C::ExtendedPictographic)
    pictographic_ = Pictographic::Seen;
  else if (added == C::Extend && pictographic_ == Pictographic::Seen)
    pictographic_ = Pictographic::Seen;
  else if (added == C::ZWJ && pictographic_ == Pictographic::Seen)
    pictographic_ = Pictographic::Joined;
  else
    pictographic_ = Pictographic::None;

  if (properties.linking_consonant)
    conjunct_ = Conjunct::Consonant;
  else if (properties.virama && conjunct_ != Conjunct::None)
    conjunct_ = Conjunct::Linked;
  else if (!properties.extends_conjunct)
    conjunct_ = Conjunct::None;
}

}  // namespace tamrin
