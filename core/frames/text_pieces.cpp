/*
 * Turns typable text into typing pieces by walking its grapheme clusters, making each one a Tab or
 * Enter key press or UTF-16 text pieces of at most 20 units.
 */
#include "core/frames/text_pieces.hpp"

#include "core/unicode/grapheme_clusters.hpp"
#include "core/unicode/utf8.hpp"

namespace tamrin {
namespace {

void append_utf16(std::u16string& units, char32_t c) {
  if (c < 0x10000) {
    units.push_back(static_cast<char16_t>(c));
  } else {
    // A supplementary code point becomes a surrogate pair: U+1F600 gives D83D then DE00.
    units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
    units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
  }
}

// Appends the cluster's code points as text pieces of at most kMaxPieceUnits units each.
void append_cluster(std::string_view cluster, std::vector<TextPiece>& pieces) {
  std::u16string units;
  for (std::size_t at = 0; at < cluster.size();) {
    const Utf8Step step = decode_utf8_at(cluster, at);
    at += step.length;
    const std::size_t needed = step.code_point < 0x10000 ? 1 : 2;
    // The piece is flushed before a code point that would overflow it, so a surrogate pair is
    // never split: 19 units plus a pair make a piece of 19, and the pair starts the next one.
    if (units.size() + needed > kMaxPieceUnits) {
      pieces.push_back(TextPiece::text(std::move(units)));
      units.clear();
    }
    append_utf16(units, step.code_point);
  }
  if (!units.empty())
    pieces.push_back(TextPiece::text(std::move(units)));
}

void append_cluster_pieces(std::string_view cluster, std::vector<TextPiece>& pieces) {
  if (cluster == "\t")
    pieces.push_back(TextPiece::tab());
  else if (cluster == "\n")
    pieces.push_back(TextPiece::enter());
  else
    append_cluster(cluster, pieces);
}

}  // namespace

std::vector<TextPiece> split_text_pieces(std::string_view text, bool enter_after) {
  std::vector<TextPiece> pieces;
  GraphemeClusters clusters(text);
  // The cluster reader yields an empty view at the end; empty text gives no pieces, or a single
  // Enter with enter_after.
  for (std::string_view cluster = clusters.next(); !cluster.empty(); cluster = clusters.next())
    append_cluster_pieces(cluster, pieces);
  if (enter_after)
    pieces.push_back(TextPiece::enter());
  return pieces;
}

}  // namespace tamrin
