#pragma once

#include <cstddef>
#include <string_view>

namespace tamrin {

// Walks a text by extended grapheme clusters: Unicode 15.0's rules, with ICU's rule that keeps an
// Indic conjunct whole. Meant for well-formed UTF-8; an ill-formed sequence counts as U+FFFD, so
// any bytes are walked safely. Cheap to make: one is made wherever a text is walked.
class GraphemeClusters {
 public:
  explicit GraphemeClusters(std::string_view text) : text_(text) {}

  // The next cluster, or an empty view once the text is used up.
  std::string_view next();

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace tamrin
