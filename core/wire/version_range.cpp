/*
 * Formats a version range as a debug text, with the uint8_t bounds printed as numbers.
 */
#include "core/wire/version_range.hpp"

#include <fmt/format.h>

namespace tamrin {

std::string debug_text(const VersionRange& range) {
  return fmt::format("VersionRange {{ low: {}, high: {} }}", range.low, range.high);
}

}  // namespace tamrin
