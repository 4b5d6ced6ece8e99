#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>

#include "core/input/input_sink.hpp"
#include "core/input/screen_geometry.hpp"
#include "core/winput/ink_calls.hpp"
#include "core/winput/key_map.hpp"

namespace tamrin {

// The Windows input sink: the synthetic pen, keys, modifiers, wheel and text. It decides every
// record itself and leaves only the system calls to `calls`, which owns the pen device.
// Destroying it lifts the pen and releases held keys before the device goes.
class InkSink final : public InputSink {
 public:
  InkSink(std::unique_ptr<InkCalls> calls, ScreenSize screen);
  ~InkSink() override;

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
  ScreenSize screen_size() const override { return screen_; }
  std::optional<ScreenPoint> cursor_position() const override;

 private:
  Result<void, SinkError> inject(PenRecord record);
  // The time stamp of the next record: rising by at least one of the system's 0.1 ms steps and
  // never later than the counter now.
  std::uint64_t next_stamp() const;
  // Waits until the counter passes into the step after the last record's.
  void wait_for_next_step() const;
  // Windows ended the contact: nothing of it may be sent again.
  void forget_contact();
  Result<void, SinkError> send_keys(std::span<const KeyItem> items);
  Result<void, SinkError> send(std::span<const InputRecord> records);
  // Releases and presses so that the held modifiers become `wanted`; how many releases failed.
  Result<void, SinkError> apply_modifiers(ModifierFlags wanted, std::uint32_t* failed_releases);

  ScreenSize screen_;
  std::optional<PenFrame> last_;
  bool eraser_ = false;
  bool in_range_ = false;
  bool in_contact_ = false;
  // Whether the pen hovered when the barrel button went down.
  bool click_from_hover_ = false;
  std::uint32_t frame_id_ = 0;
  std::uint64_t last_stamp_ = 0;
  // Records refused as invalid in a row; past a few, the device is made again.
  std::uint32_t refusals_ = 0;
  std::set<WindowsKey> held_keys_;
  ModifierFlags held_modifiers_;
  double wheel_remainder_horizontal_ = 0;
  double wheel_remainder_vertical_ = 0;
  // Declared after the held keys so that the device is destroyed before they are freed.
  std::unique_ptr<InkCalls> calls_;
};

}  // namespace tamrin
