#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "connector/entry_platform.hpp"
#include "core/input/input_sink.hpp"
#include "core/input/screen_geometry.hpp"
#include "core/result.hpp"
#include "core/winput/windows_error.hpp"

namespace tamrin {

// What --ink prepares before the run: the primary screen and the Windows sink holding the pen.
struct InkStart {
  ScreenSize screen;
  std::unique_ptr<InputSink> sink;
};

// Why --ink cannot go on: the line for standard error, "no display" or "Windows Ink pen
// unavailable: pen device 0x80070005".
struct InkStartError {
  std::string text;
};

// DPI awareness, the screen size, then the pen; the run ends with status 1 on an error.
Result<InkStart, InkStartError> start_ink(InkPlatform& platform);

// "screen=2560x1440".
std::string screen_line(ScreenSize screen);

}  // namespace tamrin
