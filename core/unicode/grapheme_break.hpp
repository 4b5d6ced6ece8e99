#pragma once

#include <cstdint>

namespace tamrin {

// The Grapheme_Cluster_Break classes, with Extended_Pictographic as a class of its own (no
// pictographic code point has another break class).
enum class GraphemeBreakClass : std::uint8_t {
  Other,
  CR,
  LF,
  Control,
  Extend,
  ZWJ,
  RegionalIndicator,
  Prepend,
  SpacingMark,
  L,
  V,
  T,
  LV,
  LVT,
  ExtendedPictographic,
};

// What the break rules need to know of one code point. Besides the break class: the three
// character sets of the rule that keeps an Indic conjunct (consonant, virama, consonant) in one
// cluster, as ICU's default rules have it for Bengali, Devanagari, Gujarati, Oriya, Telugu and
// Malayalam.
struct GraphemeBreakProperties {
  GraphemeBreakClass break_class = GraphemeBreakClass::Other;
  bool linking_consonant = false;
  bool virama = false;
  // A mark that may stand between a consonant and its virama or after the virama: Extend with a
  // nonzero combining class, or ZWJ.
  bool extends_conjunct = false;
};

GraphemeBreakProperties grapheme_break_properties(char32_t code_point);

// Where a text stands before the next code point: the memory the rules need beyond the two
// neighbours. Starts empty at the start of a text and may start empty again after any break.
class GraphemeBreakState {
 public:
  // Whether a cluster boundary lies between the code point last added and `next`; the first
  // code point is added without asking.
  bool breaks_before(const GraphemeBreakProperties& next) const;
  void add(const GraphemeBreakProperties& properties);

 private:
  enum class Pictographic : std::uint8_t { None, Seen, Joined };
  enum class Conjunct : std::uint8_t { None, Consonant, Linked };

  GraphemeBreakClass previous_ = GraphemeBreakClass::Other;
  // An odd number of regional indicators ends the text so far.
  bool odd_regional_indicators_ = false;
  // A pictograph followed by Extend characters (Seen), then by a ZWJ (Joined).
  Pictographic pictographic_ = Pictographic::None;
  // A linking consonant with its conjunct-extending marks (Consonant), then also a virama
  // (Linked).
  Conjunct conjunct_ = Conjunct::None;
};

}  // namespace tamrin
