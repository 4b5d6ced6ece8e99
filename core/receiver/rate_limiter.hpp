#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamrin {

struct RateLimit {
  // Shortest gap between two allowed events, ns.
  std::uint64_t min_interval = 0;
  // How far back allowed events are counted, ns.
  std::uint64_t window = 0;
  // Most events allowed within one window; 0 refuses everything.
  std::uint32_t max_count = 0;
};

// A sliding-window limiter over host clock readings. It keeps the times of the events it let
// through in a ring sized once at construction, so a check never allocates.
class RateLimiter {
 public:
  explicit RateLimiter(RateLimit limit);

  // Forgets events that have left the window, then lets `now` through (and keeps it) unless the
  // newest kept event is later than `now` or closer than the minimum interval, or the window is
  // full.
  bool allow(std::uint64_t now);

  const RateLimit& limit() const { return limit_; }

 private:
  std::uint64_t at(std::size_t index) const;

  RateLimit limit_;
  // Kept times in ascending order, oldest at `head_`.
  std::vector<std::uint64_t> times_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace tamrin
