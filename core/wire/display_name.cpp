#include "core/wire/display_name.hpp"

#include "core/unicode/character_class.hpp"
#include "core/unicode/grapheme_clusters.hpp"
#include "core/unicode/utf8.hpp"

namespace tamrin {
namespace {

// A name shows no controls or format characters either: they would reorder or hide what the user
// reads.
bool is_dropped_category(GeneralCategory category) {
  return category == GeneralCategory::Control || category == GeneralCategory::Format ||
         is_foreign_to_text(category);
}

std::string with_replacement_characters(std::string_view text) {
  std::string result;
  result.reserve(text.size() + 8);
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = decode_utf8_at(text, at);
    if (step.well_formed)
      result.append(text.substr(at, step.length));
    else
      append_utf8(result, kReplacementCharacter);
    at += step.length;
  }
  return result;
}

bool cluster_is_dropped(std::string_view cluster) {
  for (std::size_t at = 0; at < cluster.size();) {
    const Utf8Step step = decode_utf8_at(cluster, at);
    if (is_dropped_category(general_category(step.code_point)))
      return true;
    at += step.length;
  }
  return false;
}

std::string clean_valid(std::string_view text, std::size_t limit) {
  std::string result;
  GraphemeClusters clusters(text);
  for (std::string_view cluster = clusters.next(); !cluster.empty(); cluster = clusters.next()) {
    if (cluster_is_dropped(cluster))
      continue;
    if (result.size() + cluster.size() > limit)
      break;
    result.append(cluster);
  }
  return result;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = decode_utf8_at(text, at);
    if (!step.well_formed)
      return false;
    at += step.length;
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
