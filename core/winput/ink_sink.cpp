#include "core/winput/ink_sink.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/winput/saturate.hpp"
#include "core/winput/windows_error.hpp"

namespace tamrin {
namespace {

// Wheel units per iPad scroll unit.
constexpr double kWheelScale = 2.5;

// A record refused as invalid this many times in a row makes the sink renew the pen device.
constexpr std::uint32_t kRefusalsBeforeNewDevice = 3;

// Counter ticks in the 0.1 ms that Windows keeps between two stamps, at least one.
std::uint64_t stamp_step(std::uint64_t frequency) {
  return std::max<std::uint64_t>(1, (frequency + 9'999) / 10'000);
}

// A location counted from another origin, saturated into the signed 32-bit range.
std::int32_t saturating_difference(std::int32_t value, std::int32_t origin) {
  const std::int64_t moved = static_cast<std::int64_t>(value) - origin;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      moved, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

KeyItem modifier_item(std::uint16_t virtual_key, bool up) {
  return KeyItem{virtual_key, 0, static_cast<std::uint8_t>(up ? 1 : 0)};
}

}  // namespace

InkSink::InkSink(std::unique_ptr<InkCalls> calls, ScreenSize screen)
    : screen_(screen), calls_(std::move(calls)) {}

InkSink::~InkSink() {
  // Nothing may stay pressed once the sink is gone; failures have nowhere to go at this point.
  (void)release_all();
}

std::uint64_t InkSink::next_stamp() const {
  const std::uint64_t now = calls_->performance_count();
  const std::uint64_t frequency = calls_->performance_frequency();
  // Windows keeps stamps at 0.1 ms resolution and refuses a second record in the same step, and a
  // stamp may not lie ahead of the counter. Stamping a millisecond behind leaves room for the few
  // records one sample makes (enter and down, up and down) without waiting, while samples a few
  // milliseconds apart keep the spacing they arrived with.
  const std::uint64_t step = stamp_step(frequency);
  const std::uint64_t lag = frequency / 1'000;
  const std::uint64_t wanted = now > lag ? now - lag : now;
  if (last_stamp_ == 0)
    return wanted;
  return std::min(std::max(wanted, last_stamp_ + step), now);
}

void InkSink::wait_for_next_step() const {
  const std::uint64_t step = stamp_step(calls_->performance_frequency());
  const std::uint64_t start = calls_->performance_count();
  // A short spin: the wait is at most one 0.1 ms step, and the host lock is held.
  for (std::uint64_t now = start; now < last_stamp_ + step && now - start < 2 * step;)
    now = calls_->performance_count();
}

void InkSink::forget_contact() {
  in_range_ = false;
  in_contact_ = false;
}

Result<void, SinkError> InkSink::inject(PenRecord record) {
  const VirtualScreen desktop = calls_->virtual_screen();
  record.x = saturating_difference(record.x, desktop.left);
  record.y = saturating_difference(record.y, desktop.top);
  ++frame_id_;  // counts records, so a failed one still uses up its id; a retry keeps it
  // "Not ready" means the record was not taken and may be sent again unchanged.
  constexpr int kAttempts = 3;
  std::uint32_t error = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0)
      wait_for_next_step();
    const std::uint64_t stamp = next_stamp();
    auto injected = calls_->inject_pen(record, frame_id_, stamp);
    if (injected.ok()) {
      last_stamp_ = stamp;
      refusals_ = 0;
      return {};
    }
    error = injected.error();
    if (error != kErrorNotReady)
      break;
  }
  std::string text = "pen inject " + hresult_text(error);
  if (error != kErrorNotReady) {
    // Windows cancels every active contact when it refuses a record (and a desktop switch fails
    // the call the same way), so the pen is out of range on its side: the next contact starts
    // with a new down. A device that keeps refusing records, or that is gone, is made again.
    forget_contact();
    const bool device_at_fault = error == kErrorInvalidParameter || error == kErrorInvalidHandle;
    if (device_at_fault && ++refusals_ % kRefusalsBeforeNewDevice == 0) {
      if (auto renewed = calls_->renew_pen_device(); !renewed.ok())
        text += "; pen device " + hresult_text(renewed.error());
    }
  }
  return Err{SinkError{std::move(text)}};
}

Result<void, SinkError> InkSink::pen(const PenFrame& frame) {
  // A step that carries on a contact or a hover that Windows has ended (a refused record, a
  // display change) would only be refused and count against the device; it fails here instead,
  // so that the routing lifts and the next sample starts anew.
  const bool continues_contact = frame.step == PenStep::Drag || frame.step == PenStep::Up;
  const bool continues_hover = frame.step == PenStep::Hover || frame.step == PenStep::Leave;
  if ((continues_contact && !in_contact_) || (continues_hover && !in_range_))
    return Err{SinkError{"pen contact ended"}};
  const bool eraser = frame.step == PenStep::Enter ? frame.eraser : eraser_;
  PenFrame placed = frame;
  // An up must come where the last record was, or Windows refuses it and cancels the pen; the
  // leave goes there too. The next hover or down moves on.
  if ((frame.step == PenStep::Up || frame.step == PenStep::Leave) && last_ &&
      (in_range_ || in_contact_)) {
    placed.x = last_->x;
    placed.y = last_->y;
  }
  const PenRecord record = pen_record(placed, eraser);
  auto injected = inject(record);
  if (!injected.ok())
    return injected;
  last_ = placed;
  in_range_ = (record.pointer_flags & kPointerFlagInRange) != 0;
  in_contact_ = (record.pointer_flags & kPointerFlagInContact) != 0;
  if (frame.step == PenStep::Enter)
    eraser_ = frame.eraser;
  return {};
}

Result<void, SinkError> InkSink::secondary_click(bool down, const PenFrame& at) {
  // The press makes a contact from wherever the pen is; the release takes it back to hovering
  // only if it hovered before.
  const bool hovering = down ? in_range_ : click_from_hover_;
  auto injected = inject(secondary_click_record(down, at, hovering, eraser_));
  if (!injected.ok())
    return injected;
  if (down) {
    click_from_hover_ = in_range_;
    in_range_ = true;
    in_contact_ = true;
  } else {
    in_range_ = hovering;
    in_contact_ = false;
  }
  if (last_) {
    last_->x = at.x;
    last_->y = at.y;
  } else {
    last_ = at;
  }
  return {};
}

ReleaseResult InkSink::release_pen() {
  if (!last_)
    return {};
  const LiftRecords lift = lift_records(*last_, in_range_, in_contact_, eraser_ && in_range_);
  for (std::size_t i = 0; i < lift.count; ++i) {
    auto injected = inject(lift.records[i]);
    // A refusal ended the contact on Windows' side, so the pen is lifted all the same; only a
    // record that was never taken leaves something to lift.
    if (!injected.ok() && (in_range_ || in_contact_))
      return ReleaseResult{1, 0, injected.error()};
    if (!injected.ok())
      return {};
  }
  forget_contact();
  return {};
}

void InkSink::contacts_cancelled() {
  forget_contact();
}

Result<void, SinkError> InkSink::send(std::span<const InputRecord> records) {
  if (records.empty())
    return {};
  const std::uint32_t inserted = calls_->send_input(records);
  if (inserted < records.size())
    return Err{SinkError{fmt::format("SendInput {}/{}", inserted, records.size())}};
  return {};
}

Result<void, SinkError> InkSink::send_keys(std::span<const KeyItem> items) {
  std::vector<InputRecord> records;
  records.reserve(items.size());
  for (const KeyItem& item : items)
    records.push_back(key_input(item, calls_->scan_code(item.virtual_key)));
  return send(records);
}

Result<void, SinkError> InkSink::key(bool down, std::uint16_t apple_key_code) {
  const std::optional<WindowsKey> mapped = windows_key(apple_key_code);
  if (!mapped)
    return Err{SinkError{"no Windows key"}};
  const KeyItem item{mapped->virtual_key, mapped->extended,
                     static_cast<std::uint8_t>(down ? 0 : 1)};
  if (down) {
    // Held before the attempt: if the press reached Windows after all, release_all covers it.
    held_keys_.insert(*mapped);
    return send_keys({&item, 1});
  }
  auto sent = send_keys({&item, 1});
  if (sent.ok())
    held_keys_.erase(*mapped);
  return sent;
}

Result<void, SinkError> InkSink::apply_modifiers(ModifierFlags wanted,
                                                 std::uint32_t* failed_releases) {
  std::vector<KeyItem> items;
  std::uint32_t releases = 0;
  const auto release_if = [&](bool held, bool want, std::uint16_t virtual_key) {
    if (held && !want) {
      items.push_back(modifier_item(virtual_key, true));
      ++releases;
    }
  };
  const auto press_if = [&](bool held, bool want, std::uint16_t virtual_key) {
    if (want && !held)
      items.push_back(modifier_item(virtual_key, false));
  };
  const ModifierFlags held = held_modifiers_;
  release_if(held.shift, wanted.shift, kVkLeftShift);
  release_if(held.alt, wanted.alt, kVkLeftAlt);
  release_if(held.ctrl, wanted.ctrl, kVkLeftControl);
  press_if(held.ctrl, wanted.ctrl, kVkLeftControl);
  press_if(held.alt, wanted.alt, kVkLeftAlt);
  press_if(held.shift, wanted.shift, kVkLeftShift);
  auto sent = send_keys(items);
  if (sent.ok()) {
    held_modifiers_ = wanted;
    return sent;
  }
  // Whatever may have gone down stays marked, so that a later release covers it.
  held_modifiers_ = {held.ctrl || wanted.ctrl, held.alt || wanted.alt, held.shift || wanted.shift};
  if (failed_releases != nullptr)
    *failed_releases = releases;
  return sent;
}

Result<void, SinkError> InkSink::modifiers(std::uint32_t mask, std::uint16_t changed_key) {
  if (changed_key == kFunctionModifierKey)
    return Err{SinkError{"fn has no Windows key"}};
  const ModifierFlags wanted{(mask & (kModifierControl | kModifierCommand)) != 0,
                             (mask & kModifierAlt) != 0, (mask & kModifierShift) != 0};
  return apply_modifiers(wanted, nullptr);
}

ReleaseResult InkSink::release_keys() {
  ReleaseResult result;
  const std::set<WindowsKey> held = std::exchange(held_keys_, {});
  for (const WindowsKey& key : held) {
    const KeyItem item{key.virtual_key, key.extended, 1};
    auto sent = send_keys({&item, 1});
    if (!sent.ok()) {
      held_keys_.insert(key);
      ++result.key_failures;
      result.last_error = sent.error();
    }
  }
  std::uint32_t failed_releases = 0;
  auto released = apply_modifiers(ModifierFlags{}, &failed_releases);
  if (!released.ok()) {
    result.key_failures += failed_releases;
    result.last_error = released.error();
  }
  return result;
}

Result<ScrollOutcome, SinkError> InkSink::scroll(std::uint8_t phase, std::int32_t vertical,
                                                 std::int32_t horizontal) {
  if (phase == kScrollPhaseBegin) {
    wheel_remainder_horizontal_ = 0;
    wheel_remainder_vertical_ = 0;
  }
  const double v = vertical * kWheelScale + wheel_remainder_vertical_;
  const std::int32_t wheel = saturate_to_int32(v);
  wheel_remainder_vertical_ = v - wheel;
  // The iPad's horizontal direction is the opposite of Windows' horizontal wheel.
  const double h = wheel_remainder_horizontal_ - horizontal * kWheelScale;
  const std::int32_t horizontal_wheel = saturate_to_int32(h);
  wheel_remainder_horizontal_ = h - horizontal_wheel;
  if (wheel == 0 && horizontal_wheel == 0)
    return ScrollOutcome::Skipped;
  const std::vector<InputRecord> records = wheel_inputs(wheel, horizontal_wheel);
  auto sent = send(records);
  if (!sent.ok())
    return Err{sent.error()};
  return ScrollOutcome::Posted;
}

Result<void, SinkError> InkSink::type_text(std::span<const char16_t> units) {
  const std::vector<InputRecord> records = text_inputs(units);
  return send(records);
}

Result<void, SinkError> InkSink::tap(std::span<const KeyItem> items) {
  return send_keys(items);
}

ModifierFlags InkSink::held_user_modifiers() const {
  // The sink presses only left-hand modifiers, so a right-hand one is always the user's; a
  // left-hand one counts only while the sink is not holding it itself.
  const auto down = [&](std::uint16_t right, std::uint16_t left, bool ours) {
    return calls_->key_down_now(right) || (!ours && calls_->key_down_now(left));
  };
  return {down(kVkRightControl, kVkLeftControl, held_modifiers_.ctrl),
          down(kVkRightAlt, kVkLeftAlt, held_modifiers_.alt),
          down(kVkRightShift, kVkLeftShift, held_modifiers_.shift)};
}

bool InkSink::is_reserved_shortcut(std::uint16_t apple_key_code, std::uint32_t mask) const {
  return is_windows_reserved_shortcut(apple_key_code, mask);
}

std::optional<ScreenPoint> InkSink::cursor_position() const {
  return calls_->cursor_position();
}

}  // namespace tamrin
