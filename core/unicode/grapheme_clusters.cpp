#include "core/unicode/grapheme_clusters.hpp"

#include "core/unicode/grapheme_break.hpp"
#include "core/unicode/utf8.hpp"

namespace tamrin {

std::string_view GraphemeClusters::next() {
  const std::size_t start = at_;
  if (start >= text_.size())
    return {};
  const Utf8Step first = decode_utf8_at(text_, start);
  std::size_t end = start + first.length;
  GraphemeBreakState state;
  state.add(grapheme_break_properties(first.code_point));
  while (end < text_.size()) {
    const Utf8Step step = decode_utf8_at(text_, end);
    const GraphemeBreakProperties properties = grapheme_break_properties(step.code_point);
    if (state.breaks_before(properties))
      break;
    state.add(properties);
    end += step.length;
  }
  at_ = end;
  return text_.substr(start, end - start);
}

}  // namespace tamrin
