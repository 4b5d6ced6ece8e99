#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/frames/front_app_frame.hpp"

namespace tamrin::padsim {

// The front-app frames the iPad sends, in the layouts the connector's frame handling reads.

// Form 2 of M: area selector, base choice and mapping options as the fields hold them.
struct GeometryPlan {
  bool relative = false;
  std::uint8_t area = 0;
  std::uint8_t base = 0;
  float scale = 2;
  float width = 1180;  // drawing area in points
  float height = 820;
  std::uint8_t options = 1;  // bit 0: keep the iPad's aspect ratio
};

Bytes display_geometry_frame(const GeometryPlan& plan);
// C kind 2. Key code 6 with modifiers 1 is the undo shortcut, with 3 the redo.
Bytes key_press_frame(std::uint16_t key_code, std::uint8_t modifiers);
// C kind 3: the modifiers in `modifiers` (below 32) go down or up.
Bytes modifier_change_frame(std::uint8_t modifiers, bool pressed);
Bytes scroll_step_frame(const ScrollStep& step);
// W: one complete text; `chunk` comes back in the R answer.
Bytes text_frame(std::string_view text, std::uint16_t chunk, bool enter_after);
Bytes display_watch_frame(bool on);
Bytes away_watch_frame();

inline constexpr std::uint16_t kUndoKeyCode = 6;
inline constexpr std::uint8_t kUndoModifiers = 1;

// A two-finger scroll: Begin, `changes` Change steps moving by (dx, dy) each, then a Fling with
// the velocity (vx, vy), which starts momentum on the connector when fast enough. Sequence
// numbers count up from `first_sequence` within the gesture number.
struct ScrollPlan {
  std::uint16_t gesture = 1;
  std::uint32_t first_sequence = 1;
  std::uint32_t changes = 12;
  float dx = 0;
  float dy = -0.08f;
  float vx = 0;
  float vy = -12;
};

std::vector<ScrollStep> make_scroll_gesture(const ScrollPlan& plan);

}  // namespace tamrin::padsim
