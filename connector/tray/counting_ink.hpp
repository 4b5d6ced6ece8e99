#pragma once

#include <cstdint>
#include <memory>

#include "connector/platform/entry_platform.hpp"
#include "core/input/input_sink.hpp"
#include "core/input/screen_geometry.hpp"
#include "core/result.hpp"

namespace tamrin {

// The tray's ink where the system has none (Linux): it counts what the iPad sends on a fixed
// screen and prints the same progress lines as the headless runner, so a tester sees input
// arrive; TAMRIN_INPUT_RECORD keeps the same record of every input event as in the headless mode.
class CountingInk final : public InkPlatform {
 public:
  void make_dpi_aware() override {}
  ScreenSize primary_screen_size() override;
  Result<std::unique_ptr<InputSink>, std::uint32_t> create_pen_sink(ScreenSize screen) override;
  // The counting pen never fails, so nothing ever stands in for it.
  std::unique_ptr<InputSink> create_sink_without_pen(ScreenSize) override { return nullptr; }
};

}  // namespace tamrin
