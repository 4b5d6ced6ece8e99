#pragma once

#include <cstdint>
#include <memory>

#include "core/input/input_sink.hpp"
#include "core/input/screen_geometry.hpp"
#include "core/result.hpp"

namespace tamrin {

// The platform calls that the start with --ink makes: only the calls differ between platforms,
// what the entry point does with their answers is shared.
class InkPlatform {
 public:
  virtual ~InkPlatform() = default;

  // Per-monitor DPI awareness, version 2, so that screen sizes are physical pixels. A failure is
  // ignored.
  virtual void make_dpi_aware() = 0;
  // The primary screen as the system metrics report it; 0 or negative when there is no display.
  virtual ScreenSize primary_screen_size() = 0;
  // The synthetic pen (one contact, indirect feedback) inside the Windows input sink, which
  // reports `screen` as its screen size. On failure, the platform's last error code.
  virtual Result<std::unique_ptr<InputSink>, std::uint32_t> create_pen_sink(ScreenSize screen) = 0;
  // The same sink with a pen that injects nothing, for tests on a system that has no synthetic
  // pen (the recording pen of start_ink); keys, wheel and text still reach the system. Nothing
  // where the platform has no such sink.
  virtual std::unique_ptr<InputSink> create_sink_without_pen(ScreenSize screen) = 0;
};

// This platform's own; defined by the platform layer.
std::unique_ptr<InkPlatform> system_ink_platform();

// Makes standard output and standard error write every line as it is given, ending in a line
// feed alone: the Windows C runtime would turn each into CR LF, which the tools reading "port="
// or "code=" take as part of the value. Called first thing; defined by the platform layer.
void prepare_standard_streams();

}  // namespace tamrin
