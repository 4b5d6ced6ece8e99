#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "core/link/freshness_window.hpp"

namespace tamrin::test {

// The freshness rules written as plainly as possible: a list of delays, a full pass for every
// check. The real window must give the same verdicts and releases for any input.
class ReferenceFreshnessWindow {
 public:
  FreshnessVerdict check(std::uint64_t s, std::uint64_t t, std::uint64_t a) {
    if (s <= highest_) {
      if (s == 0 || highest_ - s >= 64)
        return FreshnessVerdict::TooOld;
      const std::uint64_t bit = std::uint64_t{1} << (highest_ - s);
      if (seen_ & bit)
        return FreshnessVerdict::Duplicate;
      seen_ |= bit;
      return FreshnessVerdict::Late;
    }
    if (s - highest_ > FreshnessWindow::kMaxJump)
      return FreshnessVerdict::TooFarAhead;
    advance(s);
    return age(t, a) > FreshnessWindow::kMaxAge ? FreshnessVerdict::Stale : FreshnessVerdict::Fresh;
  }

  // Released history positions, ascending by sequence, then the current verdict.
  std::pair<std::vector<std::uint8_t>, FreshnessVerdict> check_with_history(
      FreshnessStamp current, std::span<const FreshnessStamp> history, std::uint64_t a) {
    std::vector<std::uint8_t> released;
    if (current.sequence <= highest_ || current.sequence - highest_ > FreshnessWindow::kMaxJump)
      return {released, check(current.sequence, current.timestamp, a)};
    std::vector<std::pair<FreshnessStamp, std::uint8_t>> gap;
    for (std::size_t i = 0; i < history.size() && i < kPenHistoryCapacity; ++i) {
      if (history[i].sequence > highest_ && history[i].sequence < current.sequence)
        gap.push_back({history[i], static_cast<std::uint8_t>(i)});
    }
    std::stable_sort(gap.begin(), gap.end(), [](const auto& l, const auto& r) {
      return l.first.sequence < r.first.sequence;
    });
    for (const auto& [stamp, position] : gap) {
      if (stamp.sequence <= highest_)
        continue;
      advance(stamp.sequence);
      if (age(stamp.timestamp, a) <= FreshnessWindow::kMaxAge)
        released.push_back(position);
    }
    return {released, check(current.sequence, current.timestamp, a)};
  }

  bool check_transition(std::uint64_t s) {
    if (s <= highest_ || s - highest_ > FreshnessWindow::kMaxJump)
      return false;
    advance(s);
    return true;
  }

 private:
  struct Delay {
    std::uint64_t arrival;
    std::int64_t offset;
  };

  void advance(std::uint64_t s) {
    const std::uint64_t d = s - highest_;
    seen_ = d < 64 ? (seen_ << d) | 1 : 1;
    highest_ = s;
  }

  std::uint64_t age(std::uint64_t t, std::uint64_t a) {
    std::erase_if(filter_, [&](const Delay& e) {
      return e.arrival < a && a - e.arrival > FreshnessWindow::kFilterSpan;
    });
    if (filter_.size() >= FreshnessWindow::kFilterCapacity)
      filter_.erase(filter_.begin(), filter_.end() - static_cast<std::ptrdiff_t>(
                                                         FreshnessWindow::kFilterCapacity - 1));
    const auto offset = static_cast<std::int64_t>(a - t);
    filter_.push_back({a, offset});
    std::int64_t best = offset;
    for (const Delay& e : filter_)
      best = std::min(best, e.offset);
    std::int64_t above = 0;
    if (__builtin_sub_overflow(offset, best, &above))
      return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(above);
  }

  std::uint64_t highest_ = 0;
  std::uint64_t seen_ = ~std::uint64_t{0};
  std::vector<Delay> filter_;
};

}  // namespace tamrin::test
