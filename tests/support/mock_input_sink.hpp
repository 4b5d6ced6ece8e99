#pragma once

#include <gmock/gmock.h>

#include "core/input/input_sink.hpp"

namespace tamrin {

class MockInputSink : public InputSink {
 public:
  MOCK_METHOD(void, begin_pen_sample, (), (override));
  MOCK_METHOD((Result<void, SinkError>), pen, (const PenFrame& frame), (override));
  MOCK_METHOD((Result<void, SinkError>), secondary_click, (bool down, const PenFrame& at),
              (override));
  MOCK_METHOD((Result<void, SinkError>), key, (bool down, std::uint16_t apple_key_code),
              (override));
  MOCK_METHOD((Result<void, SinkError>), modifiers, (std::uint32_t mask, std::uint16_t changed_key),
              (override));
  MOCK_METHOD((Result<ScrollOutcome, SinkError>), scroll,
              (std::uint8_t phase, std::int32_t vertical, std::int32_t horizontal), (override));
  MOCK_METHOD((Result<void, SinkError>), type_text, (std::span<const char16_t> units), (override));
  MOCK_METHOD((Result<void, SinkError>), tap, (std::span<const KeyItem> items), (override));
  MOCK_METHOD(ReleaseResult, release_pen, (), (override));
  MOCK_METHOD(ReleaseResult, release_keys, (), (override));
  MOCK_METHOD(ModifierFlags, held_user_modifiers, (), (const, override));
  MOCK_METHOD(bool, is_reserved_shortcut, (std::uint16_t apple_key_code, std::uint32_t mask),
              (const, override));
  MOCK_METHOD(ScreenSize, screen_size, (), (const, override));
  MOCK_METHOD(std::optional<ScreenPoint>, cursor_position, (), (const, override));
};

}  // namespace tamrin
