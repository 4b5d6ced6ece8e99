#pragma once

#include <gmock/gmock.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "connector/platform/entry_platform.hpp"
#include "tests/support/mock_input_sink.hpp"

namespace tamrin {

// Answers like a Windows machine with the given screen metrics and pen creation result; the pen
// sink it makes is a quiet mock reporting the screen it was made for.
class FakeInkPlatform final : public InkPlatform {
 public:
  FakeInkPlatform(ScreenSize screen, std::optional<std::uint32_t> pen_error)
      : screen_(screen), pen_error_(pen_error) {}

  void make_dpi_aware() override { dpi_aware = true; }
  ScreenSize primary_screen_size() override {
    screen_read_dpi_aware = dpi_aware;
    return screen_;
  }
  Result<std::unique_ptr<InputSink>, std::uint32_t> create_pen_sink(ScreenSize screen) override {
    pen_screen = screen;
    if (pen_error_)
      return Err{*pen_error_};
    auto sink = std::make_unique<::testing::NiceMock<MockInputSink>>();
    ON_CALL(*sink, screen_size()).WillByDefault(::testing::Return(screen));
    return std::unique_ptr<InputSink>(std::move(sink));
  }
  std::unique_ptr<InputSink> create_sink_without_pen(ScreenSize screen) override {
    penless_screen = screen;
    auto sink = std::make_unique<::testing::NiceMock<MockInputSink>>();
    ON_CALL(*sink, screen_size()).WillByDefault(::testing::Return(screen));
    return sink;
  }

  bool dpi_aware = false;
  bool screen_read_dpi_aware = false;
  std::optional<ScreenSize> pen_screen;
  std::optional<ScreenSize> penless_screen;

 private:
  ScreenSize screen_;
  std::optional<std::uint32_t> pen_error_;
};

}  // namespace tamrin
