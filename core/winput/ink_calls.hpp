#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/input/screen_geometry.hpp"
#include "core/result.hpp"
#include "core/winput/input_record.hpp"
#include "core/winput/pen_record.hpp"

namespace tamrin {

// The few Windows calls behind the input sink. The Windows layer makes them for real; tests
// record them. The object owns the synthetic pen device and destroys it with itself.
class InkCalls {
 public:
  InkCalls() = default;
  InkCalls(const InkCalls&) = delete;
  InkCalls& operator=(const InkCalls&) = delete;
  virtual ~InkCalls() = default;

  // InjectSyntheticPointerInput with one pen record; on failure the Win32 error.
  virtual Result<void, std::uint32_t> inject_pen(const PenRecord& record,
                                                 std::uint32_t frame_id) = 0;
  // SendInput with the records in order; how many the system inserted.
  virtual std::uint32_t send_input(std::span<const InputRecord> records) = 0;
  // MapVirtualKeyW(virtual_key, MAPVK_VK_TO_VSC).
  virtual std::uint16_t scan_code(std::uint16_t virtual_key) const = 0;
  // Whether GetAsyncKeyState reports the key down now.
  virtual bool key_down_now(std::uint16_t virtual_key) const = 0;
  // GetCursorPos; nothing when it fails.
  virtual std::optional<ScreenPoint> cursor_position() const = 0;
};

}  // namespace tamrin
