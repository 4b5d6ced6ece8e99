#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "connector/platform/entry_platform.hpp"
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
//
// For tests only, `recording_pen` (TAMRIN_TEST_RECORDING_PEN) names a file: where the system has
// no synthetic pen at all (ERROR_PROC_NOT_FOUND, as under Wine), the run goes on with a pen that
// injects nothing, every input event written to that file in the lines of the input record
// (TAMRIN_INPUT_RECORD) and the pens counted in the headless progress lines on standard output.
// Keys, wheel and text still go to the system. A system with the pen, or another pen error,
// is not affected.
Result<InkStart, InkStartError> start_ink(
    InkPlatform& platform,
    const std::optional<std::filesystem::path>& recording_pen = std::nullopt);

// TAMRIN_TEST_RECORDING_PEN, when set and not empty.
std::optional<std::filesystem::path> recording_pen_from_environment();

// "screen=2560x1440".
std::string screen_line(ScreenSize screen);

}  // namespace tamrin
