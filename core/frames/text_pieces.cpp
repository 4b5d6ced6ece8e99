#include "core/frames/text_pieces.hpp"

#include "core/wire/grapheme_iterator.hpp"

#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <climits>

namespace tamrin {
namespace {

// Appends the cluster's code points as text pieces of at most kMaxPieceUnits units each.
void append_cluster(std::string_view cluster, std::vector<TextPiece>& pieces) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(cluster.data());
  const auto length = static_cast<std::int32_t>(cluster.size());
  std::u16string units;
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    if (units.size() + static_cast<std::size_t>(U16_LENGTH(c)) > kMaxPieceUnits) {
      pieces.push_back(TextPiece::text(std::move(units)));
      units.clear();
    }
    if (U_IS_BMP(c)) {
      units.push_back(static_cast<char16_t>(c));
    } else {
      units.push_back(static_cast<char16_t>(U16_LEAD(c)));
      units.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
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

// Without segmentation data every code point stands alone, which still types the whole text.
void append_code_point_pieces(std::string_view text, std::vector<TextPiece>& pieces) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    U8_FWD_1(bytes, i, length);
    append_cluster_pieces(
        text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)), pieces);
  }
}

void append_pieces(std::string_view text, std::vector<TextPiece>& pieces) {
  if (text.empty() || text.size() > static_cast<std::size_t>(INT32_MAX))
    return;
  icu::BreakIterator* iterator = thread_grapheme_iterator();
  if (iterator == nullptr) {
    append_code_point_pieces(text, pieces);
    return;
  }
  UErrorCode status = U_ZERO_ERROR;
  UText utext = UTEXT_INITIALIZER;
  utext_openUTF8(&utext, text.data(), static_cast<std::int64_t>(text.size()), &status);
  iterator->setText(&utext, status);
  if (U_FAILURE(status)) {
    utext_close(&utext);
    append_code_point_pieces(text, pieces);
    return;
  }
  std::int32_t start = iterator->first();
  for (std::int32_t end = iterator->next(); end != icu::BreakIterator::DONE;
       start = end, end = iterator->next()) {
    append_cluster_pieces(
        text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)),
        pieces);
  }
  utext_close(&utext);
}

}  // namespace

std::vector<TextPiece> split_text_pieces(std::string_view text, bool enter_after) {
  std::vector<TextPiece> pieces;
  append_pieces(text, pieces);
  if (enter_after)
    pieces.push_back(TextPiece::enter());
  return pieces;
}

}  // namespace tamrin
