#pragma once

#include <cstdint>

namespace tamrin {

// Whether at least `limit` has passed from `since` to `now` on the host clock; a reading before
// `since` never has.
constexpr bool elapsed(std::uint64_t since, std::uint64_t now, std::uint64_t limit) {
  return now >= since && now - since >= limit;
}

}  // namespace tamrin
