#pragma once

#include <cstdint>
#include <string>

namespace tamrin {

// The link protocol versions one side speaks, inclusive at both ends.
struct VersionRange {
  std::uint8_t low = 0;
  std::uint8_t high = 0;

  // Version 0 means "none", so a range must start at 1.
  bool is_valid() const { return low >= 1 && high >= low; }
  bool contains(std::uint8_t version) const { return version >= low && version <= high; }

  friend bool operator==(const VersionRange&, const VersionRange&) = default;
};

// "VersionRange { low: 1, high: 7 }".
std::string debug_text(const VersionRange& range);

}  // namespace tamrin
