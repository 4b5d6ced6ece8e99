#include <windows.h>

#include <vector>

#include "core/winput/input_record.hpp"
#include "tests/windows/checks.hpp"
#include "win/windows_keyboard.hpp"
#include "win/windows_records.hpp"

namespace tamrin::wincheck {
namespace {

void key_records() {
  const INPUT press = windows_input(key_input(KeyItem{VK_LEFT, 1, 0}, 0x4B));
  WIN_CHECK_EQ(press.type, DWORD{INPUT_KEYBOARD});
  WIN_CHECK_EQ(press.ki.wVk, WORD{VK_LEFT});
  WIN_CHECK_EQ(press.ki.wScan, WORD{0x4B});
  WIN_CHECK_EQ(press.ki.dwFlags, DWORD{KEYEVENTF_EXTENDEDKEY});
  WIN_CHECK_EQ(press.ki.time, DWORD{0});
  WIN_CHECK_EQ(press.ki.dwExtraInfo, ULONG_PTR{0x544D524E});
  const INPUT release = windows_input(key_input(KeyItem{'A', 0, 1}, 0x1E));
  WIN_CHECK_EQ(release.ki.dwFlags, DWORD{KEYEVENTF_KEYUP});
  const INPUT both = windows_input(key_input(KeyItem{VK_RETURN, 1, 1}, 0x1C));
  WIN_CHECK_EQ(both.ki.dwFlags, DWORD{KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP});
}

void text_records() {
  const std::u16string text = u"\u00E9";
  const std::vector<InputRecord> records = text_inputs(text);
  WIN_CHECK_EQ(records.size(), std::size_t{2});
  const INPUT down = windows_input(records[0]);
  const INPUT up = windows_input(records[1]);
  WIN_CHECK_EQ(down.type, DWORD{INPUT_KEYBOARD});
  WIN_CHECK_EQ(down.ki.wVk, WORD{0});
  WIN_CHECK_EQ(down.ki.wScan, WORD{0x00E9});
  WIN_CHECK_EQ(down.ki.dwFlags, DWORD{KEYEVENTF_UNICODE});
  WIN_CHECK_EQ(up.ki.dwFlags, DWORD{KEYEVENTF_UNICODE | KEYEVENTF_KEYUP});
  WIN_CHECK_EQ(up.ki.dwExtraInfo, ULONG_PTR{0x544D524E});
}

void wheel_records() {
  const std::vector<InputRecord> records = wheel_inputs(-3, 2);
  WIN_CHECK_EQ(records.size(), std::size_t{2});
  const INPUT wheel = windows_input(records[0]);
  const INPUT horizontal = windows_input(records[1]);
  WIN_CHECK_EQ(wheel.type, DWORD{INPUT_MOUSE});
  WIN_CHECK_EQ(wheel.mi.dx, LONG{0});
  WIN_CHECK_EQ(wheel.mi.dy, LONG{0});
  // mouseData is a DWORD that Windows reads as a signed delta.
  WIN_CHECK_EQ(static_cast<LONG>(wheel.mi.mouseData), LONG{-3});
  WIN_CHECK_EQ(wheel.mi.dwFlags, DWORD{MOUSEEVENTF_WHEEL});
  WIN_CHECK_EQ(wheel.mi.dwExtraInfo, ULONG_PTR{0x544D524E});
  WIN_CHECK_EQ(horizontal.mi.mouseData, DWORD{2});
  WIN_CHECK_EQ(horizontal.mi.dwFlags, DWORD{MOUSEEVENTF_HWHEEL});
}

// The records go through SendInput for real: Windows must take every one of them.
void sent_records() {
  std::vector<InputRecord> records;
  records.push_back(key_input(KeyItem{VK_F24, 0, 0}, windows_scan_code(VK_F24)));
  records.push_back(key_input(KeyItem{VK_F24, 0, 1}, windows_scan_code(VK_F24)));
  WIN_CHECK_EQ(send_windows_input(records), std::uint32_t{2});
  WIN_CHECK(!windows_key_down_now(VK_F24));
  const std::u16string text = u"x";
  WIN_CHECK_EQ(send_windows_input(text_inputs(text)), std::uint32_t{2});
  WIN_CHECK_EQ(send_windows_input(wheel_inputs(120, -120)), std::uint32_t{2});
  WIN_CHECK_EQ(windows_scan_code('A'), std::uint16_t{0x1E});
  WIN_CHECK(windows_cursor_position().has_value());
}

}  // namespace

void input_record_checks() {
  group("input records");
  key_records();
  text_records();
  wheel_records();
  sent_records();
}

}  // namespace tamrin::wincheck
