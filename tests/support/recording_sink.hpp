#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/input/input_sink.hpp"
#include "tests/support/pen_contract.hpp"

namespace tamrin {
class InkSink;
}

namespace tamrin::test {

// An InputSink that records every call, in order, as a short line ("pen Down", "key down 49",
// "modifiers 3 changed 1", "scroll 1 v-5 h0", "release_pen"), and keeps the pen frames and wheel
// steps as values. Any operation can be made to fail by naming it in `failing`; such a failure
// changes nothing on Windows' side. The pen calls that do not fail go on to the Windows sink over
// `contract`, the judge of Windows' pen rules: a record it refuses as a fault fails the test.
class RecordingSink final : public InputSink {
 public:
  RecordingSink();
  ~RecordingSink() override;

  struct Wheel {
    std::uint8_t phase = 0;
    std::int32_t vertical = 0;
    std::int32_t horizontal = 0;
    friend bool operator==(const Wheel&, const Wheel&) = default;
  };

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
  ModifierFlags held_user_modifiers() const override { return user_modifiers; }
  bool is_reserved_shortcut(std::uint16_t apple_key_code, std::uint32_t mask) const override;
  ScreenSize screen_size() const override { return screen; }
  std::optional<ScreenPoint> cursor_position() const override { return cursor; }

  // The pen steps handed over, in order.
  std::vector<PenStep> steps() const;
  // The recorded lines that start with `prefix`.
  std::vector<std::string> calls_starting(const std::string& prefix) const;
  void clear();

  std::vector<std::string> calls;
  std::vector<PenFrame> pens;
  std::vector<Wheel> wheels;
  std::vector<std::u16string> texts;
  int pen_samples = 0;

  // Operation names that fail: "pen", "secondary_click", "key", "modifiers", "scroll",
  // "type_text", "tap", "release_pen", "release_keys".
  std::set<std::string> failing;
  std::set<std::pair<std::uint16_t, std::uint32_t>> reserved;
  ModifierFlags user_modifiers;
  ScreenSize screen{1920, 1080};
  std::optional<ScreenPoint> cursor = ScreenPoint{960, 540};
  PenContract contract;

 private:
  bool fails(const char* operation) const { return failing.contains(operation); }
  // The Windows sink, on a desktop the size of `screen`.
  InkSink& windows_pen();

  std::unique_ptr<InkSink> windows_pen_;
};

}  // namespace tamrin::test
