#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "connector/headless/headless_record.hpp"
#include "connector/headless/headless_strokes.hpp"
#include "core/input/input_sink.hpp"

namespace tamrin {

// The headless runner's totals of input received.
struct HeadlessTotals {
  std::atomic<std::uint64_t> pens{0};
  std::atomic<std::uint64_t> keys{0};
  std::atomic<std::uint64_t> scrolls{0};
};

// The process-wide totals that the runner prints at the end.
HeadlessTotals& headless_totals();

// "done pens=120 keys=4 scrolls=57".
std::string totals_line(const HeadlessTotals& totals);

// The headless sink set. It counts what reaches it and prints progress lines: "pens=N" for the
// first pen sample and every 50th, "scrolls=N Ok(Posted)" likewise for scroll steps.
//
// What counts:
//   pens    one per pen sample: the first pen() after begin_pen_sample(), however many steps the
//           sample yields (a pen() without a preceding begin_pen_sample() is not counted again);
//   keys    one per key() and per modifiers() call, one per tap() item, two per type_text() code
//           unit (press and release);
//   scrolls one per scroll() call, momentum steps included.
// Releases are not counted.
//
// Without an inner sink nothing reaches Windows: the screen is a fixed 1920 by 1080, the cursor
// sits at its centre, every call succeeds and every scroll step reports Posted. With an inner sink
// (the Windows sink of --ink) every call is counted, then forwarded, and its answer passed back.
// With `strokes`, every pen frame is also drawn there, and a pen release lifts the pen there.
// With `record`, every call and release is written there as it happens.
class CountingSinks final : public InputSink {
 public:
  static constexpr ScreenSize kScreen{1920, 1080};
  static constexpr ScreenPoint kCentre{960, 540};

  CountingSinks(std::ostream& out, HeadlessTotals& totals, std::unique_ptr<InputSink> inner = {},
                std::shared_ptr<HeadlessStrokes> strokes = {},
                std::unique_ptr<HeadlessRecord> record = {});

  void begin_pen_sample() override;
  Result<void, SinkError> pen(const PenFrame& frame) override;
  Result<void, SinkError> secondary_click(bool down, const PenFrame& at) override;
  Result<void, SinkError> key(bool down, std::uint16_t apple_key_code) override;
  Result<void, SinkError> modifiers(std::uint32_t mask, std::uint16_t changed_key) override;
  Result<ScrollOutcome, SinkError> scroll(std::uint8_t phase, std::int32_t vertical,
                                          std::int32_t horizontal) override;
  Result<void, SinkError> type_text(std::span<const char16_t> units) override;
  Result<void, SinkError> tap(std::span<const KeyItem> items) override;
  ReleaseResult release_pen() override;
  void contacts_cancelled() override;
  ReleaseResult release_keys() override;
  ModifierFlags held_user_modifiers() const override;
  bool is_reserved_shortcut(std::uint16_t apple_key_code, std::uint32_t mask) const override;
  ScreenSize screen_size() const override;
  std::optional<ScreenPoint> cursor_position() const override;

 private:
  void count_keys(std::uint64_t events);

  std::ostream& out_;
  HeadlessTotals& totals_;
  std::unique_ptr<InputSink> inner_;
  std::shared_ptr<HeadlessStrokes> strokes_;
  std::unique_ptr<HeadlessRecord> record_;
  bool sample_open_ = false;
};

}  // namespace tamrin
