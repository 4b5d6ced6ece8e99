#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/input/screen_geometry.hpp"
#include "core/result.hpp"
#include "core/winput/input_record.hpp"
#include "core/winput/pen_record.hpp"

namespace tamrin {

// Win32 errors the sink tells apart.
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorNotReady = 21;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;

// The bounding rectangle of every monitor, in primary-monitor pixels (SM_XVIRTUALSCREEN and
// friends): synthetic pointer locations count from its top-left corner.
struct VirtualScreen {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  friend bool operator==(const VirtualScreen&, const VirtualScreen&) = default;
};

// The few Windows calls behind the input sink. The Windows layer makes them for real; tests
// record or judge them. The object owns the synthetic pen device and destroys it with itself.
class InkCalls {
 public:
  InkCalls() = default;
  InkCalls(const InkCalls&) = delete;
  InkCalls& operator=(const InkCalls&) = delete;
  virtual ~InkCalls() = default;

  // InjectSyntheticPointerInput with one pen record whose location already counts from the
  // virtual screen's corner, stamped with `performance_count`; on failure the Win32 error.
  virtual Result<void, std::uint32_t> inject_pen(const PenRecord& record, std::uint32_t frame_id,
                                                 std::uint64_t performance_count) = 0;
  // Destroys the pen device and creates a new one, which starts with no pointer in range.
  virtual Result<void, std::uint32_t> renew_pen_device() = 0;
  // QueryPerformanceCounter, and its counts per second.
  virtual std::uint64_t performance_count() const = 0;
  virtual std::uint64_t performance_frequency() const = 0;
  virtual VirtualScreen virtual_screen() const = 0;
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
