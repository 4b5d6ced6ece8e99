#include "core/receiver/rate_limiter.hpp"

namespace tamrin {

RateLimiter::RateLimiter(RateLimit limit) : limit_(limit), times_(limit.max_count) {}

std::uint64_t RateLimiter::at(std::size_t index) const {
  return times_[(head_ + index) % times_.size()];
}

bool RateLimiter::allow(std::uint64_t now) {
  // Kept times never decrease, so whatever has left the window is at the front.
  while (count_ > 0) {
    const std::uint64_t oldest = at(0);
    if (oldest >= now || now - oldest < limit_.window) {
      break;
    }
    head_ = (head_ + 1) % times_.size();
    --count_;
  }
  if (count_ > 0) {
    const std::uint64_t newest = at(count_ - 1);
    if (newest > now || now - newest < limit_.min_interval) {
      return false;
    }
  }
  if (count_ >= times_.size()) {
    return false;
  }
  times_[(head_ + count_) % times_.size()] = now;
  ++count_;
  return true;
}

}  // namespace tamrin
