#pragma once

#include <cstdint>

namespace tamrin {

// Unicode general categories (Unicode 15.0 on every platform: the tables are built in, not the
// system's).
enum class GeneralCategory : std::uint8_t {
  Unassigned,
  UppercaseLetter,
  LowercaseLetter,
  TitlecaseLetter,
  ModifierLetter,
  OtherLetter,
  NonspacingMark,
  SpacingMark,
  EnclosingMark,
  DecimalNumber,
  LetterNumber,
  OtherNumber,
  ConnectorPunctuation,
  DashPunctuation,
  OpenPunctuation,
  ClosePunctuation,
  InitialPunctuation,
  FinalPunctuation,
  OtherPunctuation,
  MathSymbol,
  CurrencySymbol,
  ModifierSymbol,
  OtherSymbol,
  SpaceSeparator,
  LineSeparator,
  ParagraphSeparator,
  Control,
  Format,
  Surrogate,
  PrivateUse,
};

// Values past U+10FFFF count as unassigned.
GeneralCategory general_category(char32_t code_point);

// Line and paragraph separators, private use, surrogates and unassigned code points: no text we
// show or type carries them, whatever else it lets through.
bool is_foreign_to_text(GeneralCategory category);

// The Unicode White_Space property.
bool is_white_space(char32_t code_point);

}  // namespace tamrin
