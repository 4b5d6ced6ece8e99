#include "core/winput/key_map.hpp"

#include <array>

#include "core/input/input_sink.hpp"

namespace tamrin {
namespace {

// Indexed by Apple key code; 0 means no Windows key. The top bit marks an extended key.
constexpr std::uint16_t kExtended = 0x8000;

constexpr std::array<std::uint16_t, 0x7F> build_table() {
  std::array<std::uint16_t, 0x7F> table{};
  const char* letters = "ASDFHGZXCV?BQWERYT";  // codes 0x00..0x11; 0x0A has no key
  for (std::uint16_t code = 0; code <= 0x11; ++code) {
    if (letters[code] != '?')
      table[code] = static_cast<std::uint16_t>(letters[code]);
  }
  table[0x12] = '1';
  table[0x13] = '2';
  table[0x14] = '3';
  table[0x15] = '4';
  table[0x16] = '6';
  table[0x17] = '5';
  table[0x18] = 0xBB;  // =
  table[0x19] = '9';
  table[0x1A] = '7';
  table[0x1B] = 0xBD;  // -
  table[0x1C] = '8';
  table[0x1D] = '0';
  table[0x1E] = 0xDD;  // ]
  table[0x1F] = 'O';
  table[0x20] = 'U';
  table[0x21] = 0xDB;  // [
  table[0x22] = 'I';
  table[0x23] = 'P';
  table[0x24] = kVkReturn;
  table[0x25] = 'L';
  table[0x26] = 'J';
  table[0x27] = 0xDE;  // quote
  table[0x28] = 'K';
  table[0x29] = 0xBA;  // ;
  table[0x2A] = 0xDC;  // backslash
  table[0x2B] = 0xBC;  // ,
  table[0x2C] = 0xBF;  // /
  table[0x2D] = 'N';
  table[0x2E] = 'M';
  table[0x2F] = 0xBE;  // .
  table[0x30] = kVkTab;
  table[0x31] = kVkSpace;
  table[0x32] = 0xC0;  // grave accent
  table[0x33] = kVkBack;
  table[0x35] = kVkEscape;
  table[0x41] = 0x6E;                   // keypad decimal
  table[0x43] = 0x6A;                   // keypad multiply
  table[0x45] = 0x6B;                   // keypad plus
  table[0x47] = 0x0C;                   // keypad clear
  table[0x4B] = 0x6F | kExtended;       // keypad divide
  table[0x4C] = kVkReturn | kExtended;  // keypad Enter
  table[0x4E] = 0x6D;                   // keypad minus
  for (std::uint16_t code = 0x52; code <= 0x59; ++code)
    table[code] = static_cast<std::uint16_t>(code + 14);  // keypad 0..7
  table[0x5B] = 0x68;                                     // keypad 8
  table[0x5C] = 0x69;                                     // keypad 9
  // F1 to F15 sit at scattered Apple codes.
  constexpr std::array<std::uint16_t, 15> function_keys = {
      0x7A, 0x78, 0x63, 0x76, 0x60, 0x61, 0x62, 0x64, 0x65, 0x6D, 0x67, 0x6F, 0x69, 0x6B, 0x71};
  for (std::uint16_t i = 0; i < function_keys.size(); ++i)
    table[function_keys[i]] = static_cast<std::uint16_t>(0x70 + i);
  table[0x72] = 0x2D | kExtended;  // Help sits where Insert is
  table[0x73] = 0x24 | kExtended;  // Home
  table[0x74] = 0x21 | kExtended;  // Page Up
  table[0x75] = kVkDelete | kExtended;
  table[0x77] = 0x23 | kExtended;  // End
  table[0x79] = 0x22 | kExtended;  // Page Down
  table[0x7B] = kVkLeft | kExtended;
  table[0x7C] = kVkRight | kExtended;
  table[0x7D] = kVkDown | kExtended;
  table[0x7E] = kVkUp | kExtended;
  return table;
}

constexpr std::array<std::uint16_t, 0x7F> kKeyTable = build_table();

}  // namespace

std::optional<WindowsKey> windows_key(std::uint16_t apple_key_code) {
  if (apple_key_code >= kKeyTable.size() || kKeyTable[apple_key_code] == 0)
    return std::nullopt;
  const std::uint16_t entry = kKeyTable[apple_key_code];
  return WindowsKey{static_cast<std::uint16_t>(entry & ~kExtended),
                    static_cast<std::uint8_t>((entry & kExtended) != 0 ? 1 : 0)};
}

bool is_windows_reserved_shortcut(std::uint16_t apple_key_code, std::uint32_t mask) {
  if ((mask & kModifierFunction) != 0)
    return true;
  const std::optional<WindowsKey> key = windows_key(apple_key_code);
  if (!key)
    return true;
  const bool ctrl = (mask & (kModifierControl | kModifierCommand)) != 0;
  const bool alt = (mask & kModifierAlt) != 0;
  switch (key->virtual_key) {
    case kVkBack:
    case kVkLeft:
    case kVkUp:
    case kVkRight:
    case kVkDown:
    case kVkDelete:
      return ctrl && alt;
    case kVkTab:
    case kVkSpace:
      return alt;
    case kVkEscape:
    case kVkF4:
      return ctrl || alt;
    default:
      return false;
  }
}

}  // namespace tamrin
