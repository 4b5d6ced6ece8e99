#include "core/unicode/utf8.hpp"

namespace tamrin {
namespace {

struct LeadByte {
  std::uint8_t length;
  // The range of the second byte; later bytes are always 0x80 to 0xBF. These bounds keep out
  // overlong forms, surrogates and code points past U+10FFFF.
  std::uint8_t second_low;
  std::uint8_t second_high;
};

LeadByte lead_byte(std::uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF)
    return {2, 0x80, 0xBF};
  if (b == 0xE0)
    return {3, 0xA0, 0xBF};
  if (b == 0xED)
    return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF)
    return {3, 0x80, 0xBF};
  if (b == 0xF0)
    return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3)
    return {4, 0x80, 0xBF};
  if (b == 0xF4)
    return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

Utf8Step decode_utf8_at(std::string_view text, std::size_t at) {
  const auto first = static_cast<std::uint8_t>(text[at]);
  if (first < 0x80)
    return {first, 1, true};
  const LeadByte lead = lead_byte(first);
  if (lead.length == 0)
    return {};
  char32_t code_point = first & (0x7F >> lead.length);
  std::uint8_t taken = 1;
  while (taken < lead.length) {
    if (at + taken >= text.size())
      return {kReplacementCharacter, taken, false};
    const auto b = static_cast<std::uint8_t>(text[at + taken]);
    const std::uint8_t low = taken == 1 ? lead.second_low : 0x80;
    const std::uint8_t high = taken == 1 ? lead.second_high : 0xBF;
    if (b < low || b > high)
      return {kReplacementCharacter, taken, false};
    code_point = (code_point << 6) | (b & 0x3F);
    ++taken;
  }
  return {code_point, taken, true};
}

void append_utf8(std::string& out, char32_t code_point) {
  const auto byte = [&out](char32_t value) { out.push_back(static_cast<char>(value)); };
  if (code_point < 0x80) {
    byte(code_point);
  } else if (code_point < 0x800) {
    byte(0xC0 | (code_point >> 6));
    byte(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    byte(0xE0 | (code_point >> 12));
    byte(0x80 | ((code_point >> 6) & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  } else {
    byte(0xF0 | (code_point >> 18));
    byte(0x80 | ((code_point >> 12) & 0x3F));
    byte(0x80 | ((code_point >> 6) & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  }
}

}  // namespace tamrin
