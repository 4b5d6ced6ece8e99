#include "connector/entry_ink.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <iostream>
#include <utility>

#include "connector/headless/counting_sinks.hpp"
#include "connector/headless/headless_record.hpp"
#include "connector/log.hpp"

namespace tamrin {
namespace {

// ERROR_PROC_NOT_FOUND: the system lacks the synthetic-pointer functions altogether.
constexpr std::uint32_t kNoPenFunctions = 127;

}  // namespace

Result<InkStart, InkStartError> start_ink(
    InkPlatform& platform, const std::optional<std::filesystem::path>& recording_pen) {
  platform.make_dpi_aware();
  const ScreenSize screen = platform.primary_screen_size();
  if (screen.width <= 0 || screen.height <= 0)
    return Err{InkStartError{"no display"}};
  auto sink = platform.create_pen_sink(screen);
  if (sink.ok())
    return InkStart{screen, std::move(sink).value()};
  std::string failure = "Windows Ink pen unavailable: pen device " + hresult_text(sink.error());
  if (recording_pen && sink.error() == kNoPenFunctions) {
    std::unique_ptr<InputSink> without_pen = platform.create_sink_without_pen(screen);
    std::unique_ptr<HeadlessRecord> record = HeadlessRecord::create(*recording_pen);
    if (without_pen && record) {
      log_write(LogLevel::Warning, fmt::format("{}; for tests, the pen is recorded to {}", failure,
                                               recording_pen->string()));
      return InkStart{screen, std::make_unique<CountingSinks>(std::cout, headless_totals(),
                                                              std::move(without_pen), nullptr,
                                                              std::move(record))};
    }
  }
  return Err{InkStartError{std::move(failure)}};
}

std::optional<std::filesystem::path> recording_pen_from_environment() {
  const char* path = std::getenv("TAMRIN_TEST_RECORDING_PEN");
  if (path == nullptr || *path == '\0')
    return std::nullopt;
  return std::filesystem::path(path);
}

std::string screen_line(ScreenSize screen) {
  return fmt::format("screen={}x{}", screen.width, screen.height);
}

}  // namespace tamrin
