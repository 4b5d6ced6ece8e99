#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/input/input_sink.hpp"
#include "core/input/screen_geometry.hpp"
#include "core/mapping/pen_mapping.hpp"
#include "core/receiver/link_key.hpp"
#include "core/receiver/rate_limiter.hpp"

namespace tamrin {

enum class PenRange : std::uint8_t { Out = 0, InRange = 1, InContact = 2 };

// The pen's life as the routing last handed it to the sink.
struct PenState {
  // Sample numbers of the controlling link, compared by wrapping signed difference.
  std::optional<std::uint32_t> last_sample_number;
  bool eraser = false;
  PenRange range = PenRange::Out;
  std::uint8_t stroke = 0;  // of the current contact
  // The last frame handed on, and the last one in contact (the Up of a lift repeats it).
  std::optional<PenFrame> last_frame;
  std::optional<PenFrame> last_contact;
  // The link whose samples brought the pen into range.
  std::optional<LinkKey> owner;
  std::uint64_t last_sample_time = 0;

  bool active() const { return range != PenRange::Out; }
  // The last frame while the pen is in range or in contact, for the sinks' position queries.
  const PenFrame* in_range_frame() const { return active() && last_frame ? &*last_frame : nullptr; }
};

// Keys the connector holds down for the iPad, and the link that pressed them.
struct KeyState {
  // Keys whose press or release failed, each once; the sink may still hold them.
  std::vector<std::uint16_t> keys;
  std::uint32_t modifiers = 0;  // the iPad's mask bits, Function excluded
  bool space = false;
  std::optional<LinkKey> holder;
  std::uint64_t last_event = 0;
  // Key presses, secondary clicks and newly pressed modifiers.
  RateLimiter limiter{RateLimit{30'000'000, 1'000'000'000, 20}};
  RateLimiter shortcut_limiter{RateLimit{500'000'000, 60'000'000'000, 10}};
  // Named shortcuts the host would accept; none are known on Windows yet.
  std::unordered_set<std::string> shortcut_names;

  bool any_held() const { return !keys.empty() || modifiers != 0 || space; }
};

enum class ScrollMode : std::uint8_t { Idle, Gesture, Momentum };

struct ScrollSettings {
  double delta_clamp = 0.25;     // per frame and axis
  double velocity_clamp = 16.0;  // per axis, before the axis scale
  double max_emission = 2000.0;  // per wheel step and axis
  std::uint64_t min_emission_gap = 4'000'000;
  std::uint64_t wheel_flush_delay = 250'000'000;
  std::uint64_t momentum_tick = 8'333'333;  // 1/120 s
  double decay_base = 0.135;                // per second
  double min_fling_speed = 120.0;
  double min_momentum_speed = 12.0;
  std::uint64_t max_momentum = 4'000'000'000;
  double direction = 1.0;  // natural scrolling; -1 reverses both axes
};

struct ScrollState {
  ScrollSettings settings;
  ScrollMode mode = ScrollMode::Idle;
  // The last gesture begun, and the newest sequence number taken from it.
  std::optional<std::uint16_t> gesture;
  std::uint32_t last_sequence = 0;
  // Pixels per unit of delta on each axis, fixed when the gesture begins.
  double scale_x = 0;
  double scale_y = 0;
  // Pixels not yet emitted.
  double accumulated_x = 0;
  double accumulated_y = 0;
  // Pixels per second while momentum runs.
  double velocity_x = 0;
  double velocity_y = 0;
  std::uint64_t last_emission = 0;
  std::uint64_t momentum_start = 0;
  // The time of the last applied scroll step, for the wheel flush.
  std::uint64_t last_step = 0;
  // The first wheel step of a gesture tells the sink to forget its remainders.
  bool first_emission = true;
  // At most 8 gestures begin per second.
  RateLimiter begin_limiter{RateLimit{0, 1'000'000'000, 8}};

  bool running() const { return mode != ScrollMode::Idle; }
};

// Every outcome of the frame handling, counted by reason.
struct FrameCounters {
  std::uint64_t accepted = 0;
  std::uint64_t malformed = 0;
  std::uint64_t not_tracked = 0;
  // The link may not act now, or its claim on control was denied.
  std::uint64_t not_controller = 0;
  std::uint64_t disabled = 0;
  std::uint64_t limited = 0;
  // Refused by a rule of its own: an unknown app or shortcut, a key combination that is not
  // allowed, a click while the pen is down, no pointer position, an old sample or scroll step,
  // a key command while another link's keys could not be let go.
  std::uint64_t refused = 0;
  std::uint64_t sink_errors = 0;
};

// The input side of the host: what the routing holds on the sink's behalf, and the display
// geometry of each link that shapes the pen mapping and the scroll axes.
struct InputState {
  PenState pen;
  KeyState keys;
  ScrollState scroll;
  std::unordered_map<LinkKey, MappingGeometry> geometries;
  // The host's pen rectangle, which a display geometry may choose as its base; reset on a
  // display change.
  std::optional<ScreenRect> pen_rect;
  FrameCounters counters;
};

}  // namespace tamrin
