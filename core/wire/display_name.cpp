#include "core/wire/display_name.hpp"

#include "core/wire/grapheme_iterator.hpp"

#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace tamrin {
namespace {

constexpr std::uint32_t kDroppedCategories =
    U_MASK(U_CONTROL_CHAR) | U_MASK(U_FORMAT_CHAR) | U_MASK(U_LINE_SEPARATOR) |
    U_MASK(U_PARAGRAPH_SEPARATOR) | U_MASK(U_PRIVATE_USE_CHAR) | U_MASK(U_SURROGATE) |
    U_MASK(U_UNASSIGNED);

std::string with_replacement_characters(std::string_view text) {
  std::string result;
  result.reserve(text.size() + 8);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  std::int64_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    char encoded[U8_MAX_LENGTH];
    std::int32_t n = 0;
    U8_APPEND_UNSAFE(encoded, n, c);
    result.append(encoded, static_cast<std::size_t>(n));
  }
  return result;
}

bool cluster_is_dropped(const char* bytes, std::int32_t length) {
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT_UNSAFE(bytes, i, c);
    if ((U_MASK(u_charType(c)) & kDroppedCategories) != 0)
      return true;
  }
  return false;
}

std::string clean_valid(std::string_view text, std::size_t limit) {
  std::string result;
  // Break iterators count in 32-bit offsets; no name comes anywhere near that size.
  if (text.empty() || text.size() > static_cast<std::size_t>(INT32_MAX))
    return result;
  icu::BreakIterator* iterator = thread_grapheme_iterator();
  // Without segmentation data no cluster can be judged whole; keeping nothing is the safe answer.
  if (iterator == nullptr)
    return result;

  UErrorCode status = U_ZERO_ERROR;
  UText utext = UTEXT_INITIALIZER;
  utext_openUTF8(&utext, text.data(), static_cast<std::int64_t>(text.size()), &status);
  iterator->setText(&utext, status);
  if (U_FAILURE(status)) {
    utext_close(&utext);
    return result;
  }
  // UTF-8 text gives byte offsets as boundaries.
  std::int32_t start = iterator->first();
  for (std::int32_t end = iterator->next(); end != icu::BreakIterator::DONE;
       start = end, end = iterator->next()) {
    const char* cluster = text.data() + start;
    const std::int32_t length = end - start;
    if (cluster_is_dropped(cluster, length))
      continue;
    if (result.size() + static_cast<std::size_t>(length) > limit)
      break;
    result.append(cluster, static_cast<std::size_t>(length));
  }
  utext_close(&utext);
  return result;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  std::int64_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0)
      return false;
  }
  return true;
}

std::string clean_display_name(std::string_view text, std::size_t limit) {
  if (is_valid_utf8(text))
    return clean_valid(text, limit);
  return clean_valid(with_replacement_characters(text), limit);
}

bool is_valid_label(std::string_view text) {
  return text.size() <= kDisplayNameLimit && is_valid_utf8(text) &&
         clean_valid(text, kDisplayNameLimit) == text;
}

}  // namespace tamrin
