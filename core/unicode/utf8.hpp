#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tamrin {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// One step through UTF-8: the code point at a position and how many bytes it takes. Ill-formed
// bytes give U+FFFD over their maximal ill-formed subsequence, the longest start of a well-formed
// sequence (at least one byte), as Unicode recommends; so one bad byte never swallows good ones.
struct Utf8Step {
  char32_t code_point = kReplacementCharacter;
  std::uint8_t length = 1;
  bool well_formed = false;
};

// The step at byte `at`, which must lie inside `text`.
Utf8Step decode_utf8_at(std::string_view text, std::size_t at);

// Appends the UTF-8 form of a scalar value (not a surrogate, at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace tamrin
