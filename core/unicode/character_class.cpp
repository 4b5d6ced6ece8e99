#include "core/unicode/character_class.hpp"

#include <utf8proc.h>

namespace tamrin {

// The enumeration follows utf8proc's order, so a category converts by value.
static_assert(static_cast<int>(GeneralCategory::Unassigned) == UTF8PROC_CATEGORY_CN);
static_assert(static_cast<int>(GeneralCategory::SpaceSeparator) == UTF8PROC_CATEGORY_ZS);
static_assert(static_cast<int>(GeneralCategory::PrivateUse) == UTF8PROC_CATEGORY_CO);

GeneralCategory general_category(char32_t code_point) {
  if (code_point > 0x10FFFF)
    return GeneralCategory::Unassigned;
  return static_cast<GeneralCategory>(utf8proc_category(static_cast<utf8proc_int32_t>(code_point)));
}

bool is_foreign_to_text(GeneralCategory category) {
  switch (category) {
    case GeneralCategory::LineSeparator:
    case GeneralCategory::ParagraphSeparator:
    case GeneralCategory::PrivateUse:
    case GeneralCategory::Surrogate:
    case GeneralCategory::Unassigned:
      return true;
    default:
      return false;
  }
}

bool is_white_space(char32_t code_point) {
  // White_Space is every separator plus the five layout controls from tab to carriage return and
  // NEXT LINE; no other control is white space.
  if ((code_point >= 0x09 && code_point <= 0x0D) || code_point == 0x85)
    return true;
  switch (general_category(code_point)) {
    case GeneralCategory::SpaceSeparator:
    case GeneralCategory::LineSeparator:
    case GeneralCategory::ParagraphSeparator:
      return true;
    default:
      return false;
  }
}

}  // namespace tamrin
