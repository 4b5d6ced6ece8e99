#include "core/frames/front_app_text.hpp"

#include "core/unicode/character_class.hpp"
#include "core/unicode/utf8.hpp"

#include <cstdint>

namespace tamrin {
namespace {

constexpr char32_t kFirstTag = 0xE0020;
constexpr char32_t kLastTagLetter = 0xE007E;
constexpr char32_t kCancelTag = 0xE007F;

bool is_tag_letter(char32_t c) {
  return c >= kFirstTag && c <= kLastTagLetter;
}

bool is_noncharacter(char32_t c) {
  return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

enum class TagState : std::uint8_t {
  Outside,
  // At least one tag letter has followed a base; only more letters or CANCEL TAG may come.
  InSequence,
};

bool check_text(std::string_view text, bool typable) {
  std::size_t i = 0;
  TagState tags = TagState::Outside;
  // Whether the previous code point may carry a tag sequence: anything but a format character.
  bool previous_is_base = false;
  while (i < text.size()) {
    const std::size_t start = i;
    const Utf8Step step = decode_utf8_at(text, i);
    if (!step.well_formed)
      return false;
    const char32_t c = step.code_point;
    i += step.length;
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

    const GeneralCategory category = general_category(c);
    if (category == GeneralCategory::Control) {
      if (!(typable && (c == '\t' || c == '\n')))
        return false;
    } else if (is_foreign_to_text(category)) {
      return false;
    } else if (category == GeneralCategory::Format) {
      // A joiner or direction mark belongs between characters.
      if (start == 0 || i == text.size())
        return false;
    }
    previous_is_base = category != GeneralCategory::Format && category != GeneralCategory::Control;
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
