#include "core/link/freshness_window.hpp"

#include <algorithm>
#include <limits>

namespace tamrin {
namespace {

constexpr std::uint64_t kSeenBits = 64;

}  // namespace

std::string debug_text(FreshnessVerdict verdict) {
  switch (verdict) {
    case FreshnessVerdict::Fresh:
      return "Fresh";
    case FreshnessVerdict::Duplicate:
      return "Duplicate";
    case FreshnessVerdict::Late:
      return "Late";
    case FreshnessVerdict::TooOld:
      return "TooOld";
    case FreshnessVerdict::Stale:
      return "Stale";
    case FreshnessVerdict::TooFarAhead:
      return "TooFarAhead";
  }
  return "Fresh";
}

FreshnessVerdict FreshnessWindow::check(std::uint64_t sequence, std::uint64_t timestamp,
                                        std::uint64_t arrival) {
  if (sequence <= highest_) {
    const std::uint64_t back = highest_ - sequence;
    if (sequence == 0 || back >= kSeenBits)
      return FreshnessVerdict::TooOld;
    const std::uint64_t bit = std::uint64_t{1} << back;
    if ((seen_ & bit) != 0)
      return FreshnessVerdict::Duplicate;
    // Marked so that a later copy counts as a duplicate, but never released: the pen has moved on.
    seen_ |= bit;
    return FreshnessVerdict::Late;
  }
  if (sequence - highest_ > kMaxJump)
    return FreshnessVerdict::TooFarAhead;
  // A stale sample still moves the window, so nothing older can be released after it.
  advance(sequence);
  return age(timestamp, arrival) > kMaxAge ? FreshnessVerdict::Stale : FreshnessVerdict::Fresh;
}

HistoryCheck FreshnessWindow::check_with_history(FreshnessStamp current,
                                                 std::span<const FreshnessStamp> history,
                                                 std::uint64_t arrival) {
  HistoryCheck result;
  if (current.sequence <= highest_ || current.sequence - highest_ > kMaxJump) {
    result.current = check(current.sequence, current.timestamp, arrival);
    return result;
  }

  // Entries inside the gap, sorted by ascending sequence (a stable insertion sort of at most
  // three).
  struct Candidate {
    FreshnessStamp stamp;
    std::uint8_t position;
  };
  std::array<Candidate, kPenHistoryCapacity> gap{};
  std::size_t gap_size = 0;
  const std::size_t considered = std::min(history.size(), kPenHistoryCapacity);
  for (std::size_t i = 0; i < considered; ++i) {
    const FreshnessStamp& stamp = history[i];
    if (stamp.sequence <= highest_ || stamp.sequence >= current.sequence)
      continue;
    std::size_t at = gap_size;
    while (at > 0 && gap[at - 1].stamp.sequence > stamp.sequence) {
      gap[at] = gap[at - 1];
      --at;
    }
    gap[at] = Candidate{stamp, static_cast<std::uint8_t>(i)};
    ++gap_size;
  }

  for (std::size_t i = 0; i < gap_size; ++i) {
    const Candidate& candidate = gap[i];
    // The same sequence listed twice advances the window only once.
    if (candidate.stamp.sequence <= highest_)
      continue;
    advance(candidate.stamp.sequence);
    if (age(candidate.stamp.timestamp, arrival) <= kMaxAge)
      result.released[result.released_count++] = candidate.position;
  }
  result.current = check(current.sequence, current.timestamp, arrival);
  return result;
}

bool FreshnessWindow::check_transition(std::uint64_t sequence) {
  if (sequence <= highest_ || sequence - highest_ > kMaxJump)
    return false;
  advance(sequence);
  return true;
}

void FreshnessWindow::advance(std::uint64_t sequence) {
  const std::uint64_t distance = sequence - highest_;
  seen_ = distance < kSeenBits ? (seen_ << distance) | 1 : 1;
  highest_ = sequence;
}

std::uint64_t FreshnessWindow::age(std::uint64_t timestamp, std::uint64_t arrival) {
  expire(arrival);
  while (size_ >= kFilterCapacity)
    drop_oldest();
  // Offsets are signed: the two clocks are unrelated, so either may be ahead.
  const auto offset = static_cast<std::int64_t>(arrival - timestamp);
  append(Delay{arrival, offset});

  const std::int64_t best = entry(minimum_[minimum_head_]).offset;
  std::int64_t above_best = 0;
  if (__builtin_sub_overflow(offset, best, &above_best))
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(above_best);
}

void FreshnessWindow::expire(std::uint64_t arrival) {
  const auto expired = [&](const Delay& delay) {
    return delay.arrival < arrival && arrival - delay.arrival > kFilterSpan;
  };
  if (descents_ == 0) {
    while (size_ > 0 && expired(entry(first_)))
      drop_oldest();
    return;
  }
  // The arrival clock went backwards at some point, so expired entries may sit anywhere.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < size_; ++i) {
    const Delay delay = entry(first_ + i);
    if (!expired(delay))
      filter_[(first_ + kept++) % kFilterCapacity] = delay;
  }
  if (kept != size_) {
    size_ = kept;
    rebuild();
  }
}

void FreshnessWindow::drop_oldest() {
  if (size_ >= 2 && entry(first_ + 1).arrival < entry(first_).arrival)
    --descents_;
  if (minimum_size_ > 0 && minimum_[minimum_head_] == first_) {
    minimum_head_ = (minimum_head_ + 1) % kFilterCapacity;
    --minimum_size_;
  }
  ++first_;
  --size_;
}

void FreshnessWindow::append(Delay delay) {
  const std::uint64_t index = first_ + size_;
  if (size_ > 0 && delay.arrival < entry(index - 1).arrival)
    ++descents_;
  filter_[index % kFilterCapacity] = delay;
  ++size_;
  // Entries that are no smaller than the newcomer can never be the minimum again: the newcomer
  // outlives them.
  while (minimum_size_ > 0 &&
         entry(minimum_[(minimum_head_ + minimum_size_ - 1) % kFilterCapacity]).offset >=
             delay.offset)
    --minimum_size_;
  minimum_[(minimum_head_ + minimum_size_) % kFilterCapacity] = index;
  ++minimum_size_;
}

void FreshnessWindow::rebuild() {
  const std::size_t size = size_;
  size_ = 0;
  descents_ = 0;
  minimum_size_ = 0;
  for (std::size_t i = 0; i < size; ++i)
    append(entry(first_ + i));
}

}  // namespace tamrin
