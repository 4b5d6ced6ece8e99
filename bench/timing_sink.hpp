#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "connector/headless/counting_sinks.hpp"
#include "core/input/input_sink.hpp"
#include "tools/tamrin-padsim/quic_client.hpp"

namespace tamrin::bench {

// The innermost sink: notes when each pen sample reaches it, in order, and accepts everything.
class TimingSink : public InputSink {
 public:
  explicit TimingSink(std::size_t capacity) { arrivals_.reserve(capacity); }

  void begin_pen_sample() override {
    arrivals_.push_back(padsim::monotonic_now());
    reached_.store(arrivals_.size(), std::memory_order_release);
  }
  Result<void, SinkError> pen(const PenFrame&) override { return {}; }
  Result<void, SinkError> secondary_click(bool, const PenFrame&) override { return {}; }
  Result<void, SinkError> key(bool, std::uint16_t) override { return {}; }
  Result<void, SinkError> modifiers(std::uint32_t, std::uint16_t) override { return {}; }
  Result<ScrollOutcome, SinkError> scroll(std::uint8_t, std::int32_t, std::int32_t) override {
    return ScrollOutcome::Posted;
  }
  Result<void, SinkError> type_text(std::span<const char16_t>) override { return {}; }
  Result<void, SinkError> tap(std::span<const KeyItem>) override { return {}; }
  ReleaseResult release_pen() override { return {}; }
  ReleaseResult release_keys() override { return {}; }
  ModifierFlags held_user_modifiers() const override { return {}; }
  bool is_reserved_shortcut(std::uint16_t, std::uint32_t) const override { return false; }
  ScreenSize screen_size() const override { return CountingSinks::kScreen; }
  std::optional<ScreenPoint> cursor_position() const override { return CountingSinks::kCentre; }

  // How many samples have arrived; read from any thread while they come.
  std::size_t reached() const { return reached_.load(std::memory_order_acquire); }
  // Arrival times in the order the samples came; read once the runtime has stopped.
  const std::vector<std::uint64_t>& arrivals() const { return arrivals_; }
  // Arrival times by sample number (from 1) when all `handed` samples arrived; empty otherwise.
  // Samples reach the sink in order, so the k-th arrival is sample k while none is lost.
  std::vector<std::uint64_t> arrivals_by_number(std::size_t handed) const {
    if (arrivals_.size() != handed) {
      return {};
    }
    std::vector<std::uint64_t> by_number(1, 0);
    by_number.insert(by_number.end(), arrivals_.begin(), arrivals_.end());
    return by_number;
  }

 private:
  std::vector<std::uint64_t> arrivals_;
  std::atomic<std::size_t> reached_{0};
};

}  // namespace tamrin::bench
