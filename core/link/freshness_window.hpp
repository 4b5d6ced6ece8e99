#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/frames/pen_datagram.hpp"

namespace tamrin {

enum class FreshnessVerdict : std::uint8_t { Fresh, Duplicate, Late, TooOld, Stale, TooFarAhead };

// "Fresh", "TooFarAhead", ...
std::string debug_text(FreshnessVerdict verdict);

// A sample's place in the sender's sequence and its sender timestamp (the iPad's clock).
struct FreshnessStamp {
  std::uint64_t sequence = 0;
  std::uint64_t timestamp = 0;
};

struct HistoryCheck {
  FreshnessVerdict current = FreshnessVerdict::Fresh;
  // Positions in the history given to the check, in ascending sequence order.
  std::array<std::uint8_t, kPenHistoryCapacity> released{};
  std::uint8_t released_count = 0;

  std::span<const std::uint8_t> released_view() const { return {released.data(), released_count}; }
};

// Lets a pen sample through only when it is newer than everything seen and not delayed beyond a
// small threshold. The delay is measured against the best one-way delay of the last two seconds,
// so the two clocks need no agreement.
class FreshnessWindow {
 public:
  static constexpr std::uint64_t kMaxAge = 60'000'000;
  static constexpr std::uint64_t kFilterSpan = 2'000'000'000;
  static constexpr std::size_t kFilterCapacity = 256;
  static constexpr std::uint64_t kMaxJump = 1'048'576;

  FreshnessVerdict check(std::uint64_t sequence, std::uint64_t timestamp, std::uint64_t arrival);

  // History entries fill the gap below the current sample and advance the window before it. Only
  // the first kPenHistoryCapacity entries are looked at.
  HistoryCheck check_with_history(FreshnessStamp current, std::span<const FreshnessStamp> history,
                                  std::uint64_t arrival);

  // A pen release on the control stream: released only when it is ahead of every datagram seen.
  bool check_transition(std::uint64_t sequence);

  std::uint64_t highest() const { return highest_; }

 private:
  struct Delay {
    std::uint64_t arrival;
    std::int64_t offset;
  };

  void advance(std::uint64_t sequence);
  std::uint64_t age(std::uint64_t timestamp, std::uint64_t arrival);

  // Entries of the delay filter are numbered from the first one ever added; entry i lives in slot
  // i % kFilterCapacity.
  const Delay& entry(std::uint64_t index) const { return filter_[index % kFilterCapacity]; }
  void expire(std::uint64_t arrival);
  void drop_oldest();
  void append(Delay delay);
  void rebuild();

  std::uint64_t highest_ = 0;
  // Bit i: sequence (highest - i) has been seen. All ones at first, so nothing at or below 0
  // can pass.
  std::uint64_t seen_ = ~std::uint64_t{0};

  // Delay filter, in arrival order.
  std::array<Delay, kFilterCapacity> filter_{};
  std::uint64_t first_ = 0;
  std::size_t size_ = 0;
  // Neighbouring entries whose arrival times go backwards. While there are none, the entries past
  // the span always form a prefix of the filter.
  std::size_t descents_ = 0;
  // Running minimum of the offsets: entry numbers with strictly increasing offsets, oldest first;
  // the front holds the smallest offset in the filter.
  std::array<std::uint64_t, kFilterCapacity> minimum_{};
  std::size_t minimum_head_ = 0;
  std::size_t minimum_size_ = 0;
};

}  // namespace tamrin
