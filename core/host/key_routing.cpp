/*
 * Carries a link's key commands to the sink and keeps in the key state whatever the sink may still
 * hold. route_keys first lets go of keys another link left held, then hands the command to one
 * apply overload per command kind. Each overload checks its own rules and rate limiter before it
 * calls the sink. Every failed sink call is counted and logged, and what it may have left held is
 * recorded, so release_keys can later let go of everything at once.
 */
#include "core/host/key_routing.hpp"

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

namespace tamrin {
namespace {

constexpr std::uint16_t kSpaceKeyCode = 49;

// The iPad numbers its modifier keys by their bit in the mask; Function is bit 4.
std::uint16_t changed_key(std::uint32_t changed) {
  if ((changed & kModifierFunction) != 0)
    return kFunctionModifierKey;
  for (std::uint16_t bit = 0; bit < 4; ++bit) {
    if ((changed & (1u << bit)) != 0)
      return bit;
  }
  return 0;
}

// The warning is only queued; the host logs it after the host lock is let go.
void note_failure(RoutingContext& context, const SinkError& error) {
  ++context.input.counters.sink_errors;
  context.notes.log(LogLevel::Warning, "key input failed: " + display_text(error));
}

// Sets the sink's modifiers; on failure the sink still holds whatever it held or was asked to
// hold, and so does the key state, so that a later release covers it.
bool set_modifiers(RoutingContext& context, std::uint32_t wanted, std::uint32_t changed) {
  KeyState& keys = context.input.keys;
  // Function never goes to the sink's modifiers and never enters the key state's mask.
  wanted &= ~kModifierFunction;
  if (auto result = context.sink.modifiers(wanted, changed_key(changed)); !result) {
    // Bits are only added here, never cleared, so a failed release still counts those modifiers as
    // held.
    keys.modifiers |= wanted;
    note_failure(context, result.error());
    return false;
  }
  keys.modifiers = wanted;
  return true;
}

// A key that could not be released stays held in the sink. Each key is listed once, however
// often it fails.
bool send_key(RoutingContext& context, bool down, std::uint16_t key_code) {
  if (auto result = context.sink.key(down, key_code); !result) {
    std::vector<std::uint16_t>& held = context.input.keys.keys;
    if (std::find(held.begin(), held.end(), key_code) == held.end())
      held.push_back(key_code);
    note_failure(context, result.error());
    return false;
  }
  return true;
}

// The mask must match exactly: undo or redo with any extra modifier is refused.
bool is_allowed_key_press(const KeyPress& press) {
  return press.key_code == kUndoKeyCode &&
         (press.modifiers == kUndoModifiers || press.modifiers == kRedoModifiers);
}

bool apply(RoutingContext& context, const KeyPress& press, std::uint64_t now) {
  KeyState& keys = context.input.keys;
  FrameCounters& counters = context.input.counters;
  // Refused presses are counted before the rate limiter is asked.
  if (!is_allowed_key_press(press) ||
      context.sink.is_reserved_shortcut(press.key_code, press.modifiers)) {
    ++counters.refused;
    return false;
  }
  if (!keys.limiter.allow(now)) {
    ++counters.limited;
    return false;
  }
  // Only modifiers the iPad does not already hold are pressed for the key, e.g. before 1 and press
  // 3 give wanted 3 and added 2.
  const std::uint32_t before = keys.modifiers;
  const std::uint32_t wanted = before | press.modifiers;
  const std::uint32_t added = wanted & ~before;
  // If the added modifiers cannot be pressed, the key itself is not sent.
  if (added != 0 && !set_modifiers(context, wanted, added))
    return false;
  // The release is sent only if the press went through; a failed press or release lists the key as
  // held.
  const bool sent =
      send_key(context, true, press.key_code) && send_key(context, false, press.key_code);
  // The modifiers the iPad holds on its own stay down.
  const bool restored = added == 0 || set_modifiers(context, before, added);
  return sent && restored;
}

bool apply(RoutingContext& context, const ModifierChange& change, std::uint64_t now) {
  KeyState& keys = context.input.keys;
  const std::uint32_t wanted =
      change.pressed ? keys.modifiers | change.modifiers : keys.modifiers & ~change.modifiers;
  // Only presses are rate limited; releasing modifiers always goes through.
  const std::uint32_t newly_pressed = wanted & ~keys.modifiers & ~kModifierFunction;
  if (newly_pressed != 0 && !keys.limiter.allow(now)) {
    ++context.input.counters.limited;
    return false;
  }
  return set_modifiers(context, wanted, change.modifiers);
}

bool apply(RoutingContext& context, const SecondaryClick&, std::uint64_t now) {
  FrameCounters& counters = context.input.counters;
  const PenState& pen = context.input.pen;
  // A secondary click is refused while the pen is in contact.
  if (pen.range == PenRange::InContact) {
    ++counters.refused;
    return false;
  }
  if (!context.input.keys.limiter.allow(now)) {
    ++counters.limited;
    return false;
  }
  // With the pen out of range the sink gets a null frame; no position means refused.
  const std::optional<PenFrame> at =
      context.sink.click_position(pen.in_range_frame(), context.mapping.base_rect());
  if (!at) {
    ++counters.refused;
    return false;
  }
  if (auto press = context.sink.secondary_click(true, *at); !press) {
    note_failure(context, press.error());
    return false;
  }
  if (auto release = context.sink.secondary_click(false, *at); !release) {
    note_failure(context, release.error());
    return false;
  }
  return true;
}

// A known name passes the limiter and is only logged, yet counts as applied.
bool apply(RoutingContext& context, const NamedShortcut& shortcut, std::uint64_t now) {
  KeyState& keys = context.input.keys;
  if (!keys.shortcut_names.contains(shortcut.name)) {
    ++context.input.counters.refused;
    return false;
  }
  if (!keys.shortcut_limiter.allow(now)) {
    ++context.input.counters.limited;
    return false;
  }
  context.notes.log(LogLevel::Info, "shortcut requested; not supported on Windows yet");
  return true;
}

// The space bar has no rate limit; any failed press or release marks it held.
bool apply(RoutingContext& context, const SpaceHold& hold, std::uint64_t) {
  KeyState& keys = context.input.keys;
  if (auto result = context.sink.key(hold.pressed, kSpaceKeyCode); !result) {
    // A failed press or release leaves the space bar held in the sink.
    keys.space = true;
    note_failure(context, result.error());
    return false;
  }
  keys.space = hold.pressed;
  return true;
}

}  // namespace

void route_keys(RoutingContext& context, const LinkKey& link, const KeyCommand& command,
                std::uint64_t now) {
  KeyState& keys = context.input.keys;
  // Handing over happens only when another link holds something.
  if (keys.holder && *keys.holder != link && keys.any_held()) {
    const ReleaseResult released = release_keys(context);
    const bool let_go = released.key_failures == 0;
    context.notes.release(kKeysHandedOver, released);
    // What is still held belongs to the other link; the tick tries again.
    if (!let_go) {
      ++context.input.counters.refused;
      return;
    }
  }

  const bool applied =
      std::visit([&](const auto& each) { return apply(context, each, now); }, command);
  // Refusals, limits and sink failures are counted inside the apply overloads; only success counts
  // as accepted.
  if (applied) {
    ++context.input.counters.accepted;
    keys.last_event = now;
    context.arbiter.note_input(link, now);
  }
  // The holder is set even after a failure, since failures leave keys held.
  if (keys.any_held())
    keys.holder = link;
  else
    keys.holder.reset();
}

ReleaseResult release_keys(RoutingContext& context) {
  KeyState& keys = context.input.keys;
  // Nothing held: no sink call, and an empty result.
  if (!keys.any_held())
    return {};
  ReleaseResult result = context.sink.release_keys();
  // Any key failure keeps the whole state and holder, so the next tick retries everything.
  if (result.key_failures == 0) {
    keys.keys.clear();
    keys.modifiers = 0;
    keys.space = false;
    keys.holder.reset();
  }
  return result;
}

}  // namespace tamrin
