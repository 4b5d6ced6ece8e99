#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/input/input_sink.hpp"

namespace tamrin {

// Every record the sink gives SendInput carries this in dwExtraInfo ("TMRN" read as a big-endian
// number), so that our own input can be told apart from the user's.
inline constexpr std::uint64_t kInputMarker = 0x544D524E;

// INPUT types and the dwFlags bits the sink uses.
enum class InputKind : std::uint32_t { Mouse = 0, Keyboard = 1 };
inline constexpr std::uint32_t kKeyEventExtendedKey = 0x0001;
inline constexpr std::uint32_t kKeyEventKeyUp = 0x0002;
inline constexpr std::uint32_t kKeyEventUnicode = 0x0004;
inline constexpr std::uint32_t kMouseEventWheel = 0x0800;
inline constexpr std::uint32_t kMouseEventHorizontalWheel = 0x1000;

// The fields of one SendInput record that the sink fills; the platform layer copies them into
// INPUT with every other field zero.
struct InputRecord {
  InputKind kind = InputKind::Keyboard;
  std::uint16_t virtual_key = 0;  // keyboard: wVk
  std::uint16_t scan = 0;         // keyboard: wScan (a UTF-16 unit for Unicode input)
  std::int32_t wheel_delta = 0;   // mouse: mouseData
  std::uint32_t flags = 0;        // dwFlags
  std::uint64_t extra_info = kInputMarker;

  friend bool operator==(const InputRecord&, const InputRecord&) = default;
};

// One key item with the scan code of its virtual key.
InputRecord key_input(const KeyItem& item, std::uint16_t scan);

// A press and a release of each UTF-16 unit, in order.
std::vector<InputRecord> text_inputs(std::span<const char16_t> units);

// Up to two wheel records: the vertical wheel first, then the horizontal one; a zero delta gives
// no record.
std::vector<InputRecord> wheel_inputs(std::int32_t wheel_delta, std::int32_t horizontal_delta);

}  // namespace tamrin
