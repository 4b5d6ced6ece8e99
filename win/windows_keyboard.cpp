#include "win/windows_keyboard.hpp"

#include <windows.h>

#include <vector>

#include "win/windows_records.hpp"

namespace tamrin {

std::uint32_t send_windows_input(std::span<const InputRecord> records) {
  std::vector<INPUT> inputs;
  inputs.reserve(records.size());
  for (const InputRecord& record : records)
    inputs.push_back(windows_input(record));
  return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

std::uint16_t windows_scan_code(std::uint16_t virtual_key) {
  return static_cast<std::uint16_t>(MapVirtualKeyW(virtual_key, MAPVK_VK_TO_VSC));
}

bool windows_key_down_now(std::uint16_t virtual_key) {
  return (static_cast<std::uint16_t>(GetAsyncKeyState(virtual_key)) & 0x8000) != 0;
}

std::optional<ScreenPoint> windows_cursor_position() {
  POINT point{};
  if (GetCursorPos(&point) == FALSE) {
    (void)GetLastError();  // read and dropped: no position is the whole answer
    return std::nullopt;
  }
  return ScreenPoint{static_cast<double>(point.x), static_cast<double>(point.y)};
}

}  // namespace tamrin
