#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/input/screen_geometry.hpp"
#include "core/winput/input_record.hpp"

namespace tamrin {

// The keyboard, wheel and cursor calls of the input sink; they need no pen device.
// SendInput with the records in one call; how many Windows inserted.
std::uint32_t send_windows_input(std::span<const InputRecord> records);
// The scan code of a virtual key (MapVirtualKeyW, MAPVK_VK_TO_VSC).
std::uint16_t windows_scan_code(std::uint16_t virtual_key);
// Whether the key is physically down at this moment (the top bit of GetAsyncKeyState).
bool windows_key_down_now(std::uint16_t virtual_key);
// The cursor in physical pixels; nothing when GetCursorPos fails.
std::optional<ScreenPoint> windows_cursor_position();

}  // namespace tamrin
