#pragma once

#include <cstdint>
#include <optional>

namespace tamrin {

// Windows virtual keys the sink names itself.
inline constexpr std::uint16_t kVkBack = 0x08;
inline constexpr std::uint16_t kVkTab = 0x09;
inline constexpr std::uint16_t kVkReturn = 0x0D;
inline constexpr std::uint16_t kVkEscape = 0x1B;
inline constexpr std::uint16_t kVkSpace = 0x20;
inline constexpr std::uint16_t kVkLeft = 0x25;
inline constexpr std::uint16_t kVkUp = 0x26;
inline constexpr std::uint16_t kVkRight = 0x27;
inline constexpr std::uint16_t kVkDown = 0x28;
inline constexpr std::uint16_t kVkDelete = 0x2E;
inline constexpr std::uint16_t kVkF4 = 0x73;
inline constexpr std::uint16_t kVkLeftShift = 0xA0;
inline constexpr std::uint16_t kVkRightShift = 0xA1;
inline constexpr std::uint16_t kVkLeftControl = 0xA2;
inline constexpr std::uint16_t kVkRightControl = 0xA3;
inline constexpr std::uint16_t kVkLeftAlt = 0xA4;
inline constexpr std::uint16_t kVkRightAlt = 0xA5;

// A Windows key: its virtual key and whether it is one of the extended keys.
struct WindowsKey {
  std::uint16_t virtual_key = 0;
  std::uint8_t extended = 0;

  friend auto operator<=>(const WindowsKey&, const WindowsKey&) = default;
};

// The Windows key at the position of an Apple virtual key code (US-ANSI layout); nothing for
// modifier keys, volume keys, F16 and above and every code past 0x7E.
std::optional<WindowsKey> windows_key(std::uint16_t apple_key_code);

// Whether Windows keeps the combination for itself (task switching, the secure attention
// sequence, closing windows), so that it must not be injected. Anything with Function, and any
// key without a Windows key, counts as reserved.
bool is_windows_reserved_shortcut(std::uint16_t apple_key_code, std::uint32_t mask);

}  // namespace tamrin
