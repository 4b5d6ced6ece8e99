#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamrin {

// The most UTF-16 units one text piece carries; a longer cluster is cut at code point boundaries.
inline constexpr std::size_t kMaxPieceUnits = 20;

// One unit of typing: a run of UTF-16 units of (part of) one grapheme cluster, or a Tab or Enter
// key press.
struct TextPiece {
  enum class Kind : std::uint8_t { Text, Tab, Enter };

  Kind kind = Kind::Text;
  std::u16string units;  // Text pieces only

  static TextPiece text(std::u16string units) { return {Kind::Text, std::move(units)}; }
  static TextPiece tab() { return {Kind::Tab, {}}; }
  static TextPiece enter() { return {Kind::Enter, {}}; }

  friend bool operator==(const TextPiece&, const TextPiece&) = default;
};

// Splits a typable text (well-formed UTF-8, checked before) by extended grapheme clusters: a tab
// becomes a Tab piece, a line feed an Enter piece, any other cluster one text piece (or several
// when it is longer than 20 UTF-16 units). With `enter_after`, an Enter piece closes the list.
std::vector<TextPiece> split_text_pieces(std::string_view text, bool enter_after);

}  // namespace tamrin
