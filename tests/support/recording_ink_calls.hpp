#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "core/winput/ink_calls.hpp"

namespace tamrin::test {

// Stands in for the Windows calls behind InkSink: keeps every pen record with its frame id and
// every SendInput batch, and answers from scripted values. Shared with the test program that
// runs under Wine, so it uses no test framework.
struct InkCallLog {
  struct Injection {
    PenRecord record;
    std::uint32_t frame_id = 0;
    std::uint64_t performance_count = 0;
  };
  std::vector<Injection> injections;
  std::vector<std::vector<InputRecord>> batches;
  // Win32 errors for the next injections, in order; an empty queue means success.
  std::deque<std::uint32_t> inject_failures;
  // How many records the next SendInput calls insert, in order; an empty queue inserts all.
  std::deque<std::uint32_t> send_counts;
  std::set<std::uint16_t> keys_down;
  std::optional<ScreenPoint> cursor = ScreenPoint{960, 540};
  VirtualScreen desktop{0, 0, 1920, 1080};
  // A 10 MHz performance counter that moves on by 1 ms at every reading.
  std::uint64_t counter = 1'000'000'000;
  std::uint64_t counter_step = 10'000;
  int renewals = 0;
  // The Win32 error of every renewal from now on; none: renewals succeed.
  std::optional<std::uint32_t> renew_failure;
  bool destroyed = false;
};

class RecordingInkCalls final : public InkCalls {
 public:
  explicit RecordingInkCalls(InkCallLog& log) : log_(log) {}
  ~RecordingInkCalls() override { log_.destroyed = true; }

  Result<void, std::uint32_t> inject_pen(const PenRecord& record, std::uint32_t frame_id,
                                         std::uint64_t performance_count) override {
    log_.injections.push_back({record, frame_id, performance_count});
    if (log_.inject_failures.empty())
      return {};
    const std::uint32_t error = log_.inject_failures.front();
    log_.inject_failures.pop_front();
    return Err{error};
  }

  Result<void, std::uint32_t> renew_pen_device() override {
    ++log_.renewals;
    if (log_.renew_failure)
      return Err{*log_.renew_failure};
    return {};
  }

  std::uint64_t performance_count() const override { return log_.counter += log_.counter_step; }
  std::uint64_t performance_frequency() const override { return 10'000'000; }
  VirtualScreen virtual_screen() const override { return log_.desktop; }

  std::uint32_t send_input(std::span<const InputRecord> records) override {
    log_.batches.emplace_back(records.begin(), records.end());
    if (log_.send_counts.empty())
      return static_cast<std::uint32_t>(records.size());
    const std::uint32_t count = log_.send_counts.front();
    log_.send_counts.pop_front();
    return count;
  }

  // A made-up but recognisable scan code: the virtual key plus 0x100.
  std::uint16_t scan_code(std::uint16_t virtual_key) const override {
    return static_cast<std::uint16_t>(virtual_key + 0x100);
  }

  bool key_down_now(std::uint16_t virtual_key) const override {
    return log_.keys_down.contains(virtual_key);
  }

  std::optional<ScreenPoint> cursor_position() const override { return log_.cursor; }

 private:
  InkCallLog& log_;
};

}  // namespace tamrin::test
