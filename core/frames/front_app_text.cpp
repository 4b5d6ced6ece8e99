#include "core/frames/front_app_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace tamrin {
namespace {

constexpr UChar32 kFirstTag = 0xE0020;
constexpr UChar32 kLastTagLetter = 0xE007E;
constexpr UChar32 kCancelTag = 0xE007F;

constexpr std::uint32_t kRefusedCategories =
    U_MASK(U_LINE_SEPARATOR) | U_MASK(U_PARAGRAPH_SEPARATOR) | U_MASK(U_PRIVATE_USE_CHAR) |
    U_MASK(U_SURROGATE) | U_MASK(U_UNASSIGNED);

bool is_tag_letter(UChar32 c) {
  return c >= kFirstTag && c <= kLastTagLetter;
}

bool is_noncharacter(UChar32 c) {
  return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

enum class TagState : std::uint8_t {
  Outside,
  // At least one tag letter has followed a base; only more letters or CANCEL TAG may come.
  InSequence,
};

bool check_text(std::string_view text, bool typable) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  std::int64_t i = 0;
  TagState tags = TagState::Outside;
  // Whether the previous code point may carry a tag sequence: anything but a format character.
  bool previous_is_base = false;
  while (i < length) {
    const std::int64_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0)
      return false;
    if (typable && is_noncharacter(c))
      return false;

    if (tags == TagState::InSequence) {
      if (is_tag_letter(c))
        continue;
      if (c != kCancelTag)
        return false;
      tags = TagState::Outside;
      previous_is_base = false;
      continue;
    }
    if (is_tag_letter(c)) {
      if (!previous_is_base)
        return false;
      tags = TagState::InSequence;
      continue;
    }
    if (c == kCancelTag)
      return false;

    const auto category = static_cast<UCharCategory>(u_charType(c));
    if (category == U_CONTROL_CHAR) {
      if (!(typable && (c == '\t' || c == '\n')))
        return false;
    } else if ((U_MASK(category) & kRefusedCategories) != 0) {
      return false;
    } else if (category == U_FORMAT_CHAR) {
      // A joiner or direction mark belongs between characters.
      if (start == 0 || i == length)
        return false;
    }
    previous_is_base = category != U_FORMAT_CHAR && category != U_CONTROL_CHAR;
  }
  return tags == TagState::Outside;
}

}  // namespace

bool is_clean_front_app_text(std::string_view text) {
  return check_text(text, false);
}

bool is_typable_text(std::string_view text) {
  return check_text(text, true);
}

}  // namespace tamrin
