#include "core/winput/key_map.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "core/input/input_sink.hpp"

namespace tamrin {
namespace {

TEST(KeyMap, AppleCodesToWindowsKeys) {
  struct Case {
    std::uint16_t apple;
    WindowsKey key;
  };
  const std::vector<Case> cases = {
      {0x00, {'A', 0}},  {0x01, {'S', 0}},  {0x09, {'V', 0}},  {0x0B, {'B', 0}},  {0x11, {'T', 0}},
      {0x1F, {'O', 0}},  {0x2E, {'M', 0}},  {0x12, {'1', 0}},  {0x16, {'6', 0}},  {0x17, {'5', 0}},
      {0x1D, {'0', 0}},  {0x18, {0xBB, 0}}, {0x1B, {0xBD, 0}}, {0x1E, {0xDD, 0}}, {0x21, {0xDB, 0}},
      {0x24, {0x0D, 0}}, {0x27, {0xDE, 0}}, {0x29, {0xBA, 0}}, {0x2A, {0xDC, 0}}, {0x2B, {0xBC, 0}},
      {0x2C, {0xBF, 0}}, {0x2F, {0xBE, 0}}, {0x30, {0x09, 0}}, {0x31, {0x20, 0}}, {0x32, {0xC0, 0}},
      {0x33, {0x08, 0}}, {0x35, {0x1B, 0}}, {0x41, {0x6E, 0}}, {0x43, {0x6A, 0}}, {0x45, {0x6B, 0}},
      {0x47, {0x0C, 0}}, {0x4B, {0x6F, 1}}, {0x4C, {0x0D, 1}}, {0x4E, {0x6D, 0}}, {0x52, {0x60, 0}},
      {0x59, {0x67, 0}}, {0x5B, {0x68, 0}}, {0x5C, {0x69, 0}}, {0x7A, {0x70, 0}}, {0x78, {0x71, 0}},
      {0x76, {0x73, 0}}, {0x6F, {0x7B, 0}}, {0x71, {0x7E, 0}}, {0x72, {0x2D, 1}}, {0x73, {0x24, 1}},
      {0x74, {0x21, 1}}, {0x75, {0x2E, 1}}, {0x77, {0x23, 1}}, {0x79, {0x22, 1}}, {0x7B, {0x25, 1}},
      {0x7C, {0x27, 1}}, {0x7D, {0x28, 1}}, {0x7E, {0x26, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windows_key(c.apple), c.key) << std::hex << c.apple;
  }

  std::set<std::uint16_t> without = {0x0A, 0x34, 0x42, 0x44, 0x46, 0x4D, 0x5A, 0x66,
                                     0x68, 0x6A, 0x6C, 0x6E, 0x70, 0x7F, 0x80, 0xFFFF};
  for (std::uint16_t code = 0x36; code <= 0x40; ++code)
    without.insert(code);
  for (std::uint16_t code : {0x48, 0x49, 0x4A, 0x4F, 0x50, 0x51, 0x5D, 0x5E, 0x5F})
    without.insert(code);
  for (std::uint16_t code : without) {
    EXPECT_EQ(windows_key(code), std::nullopt) << std::hex << code;
  }
  // Every other code up to 0x7E has a key: the table has no holes the list above does not name.
  for (std::uint16_t code = 0; code <= 0x7E; ++code) {
    EXPECT_EQ(windows_key(code).has_value(), !without.contains(code)) << std::hex << code;
  }
}

TEST(KeyMap, ReservedShortcuts) {
  struct Case {
    std::uint16_t apple;
    std::uint32_t mask;
    bool reserved;
  };
  const std::uint32_t ctrl = kModifierControl, cmd = kModifierCommand, alt = kModifierAlt,
                      shift = kModifierShift, fn = kModifierFunction;
  const std::vector<Case> cases = {
      {0x30, alt, true},                 // Alt+Tab
      {0x31, alt, true},                 // Alt+Space
      {0x30, ctrl, false},               // Ctrl+Tab
      {0x35, ctrl, true},                // Ctrl+Esc
      {0x35, cmd, true},                 // Command counts as Ctrl
      {0x35, 0, false},                  // Esc alone
      {0x76, alt, true},                 // Alt+F4
      {0x76, shift, false},              // Shift+F4
      {0x75, ctrl | alt, true},          // Ctrl+Alt+Delete
      {0x75, ctrl, false},               // Ctrl+Delete
      {0x33, cmd | alt, true},           // Ctrl+Alt+Backspace
      {0x7B, ctrl | alt | shift, true},  // Ctrl+Alt+Shift+Left
      {0x08, ctrl, false},               // Ctrl+C
      {0x08, fn, true},                  // anything with Function
      {0x00, 0, false},
      {0x37, 0, true},  // no Windows key
      {0x7F, ctrl, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_windows_reserved_shortcut(c.apple, c.mask), c.reserved)
        << std::hex << c.apple << " mask " << c.mask;
  }
}

}  // namespace
}  // namespace tamrin
