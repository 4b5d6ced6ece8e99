#include "connector/entry_ink.hpp"

#include <fmt/format.h>

#include <utility>

namespace tamrin {

Result<InkStart, InkStartError> start_ink(InkPlatform& platform) {
  platform.make_dpi_aware();
  const ScreenSize screen = platform.primary_screen_size();
  if (screen.width <= 0 || screen.height <= 0)
    return Err{InkStartError{"no display"}};
  auto sink = platform.create_pen_sink(screen);
  if (!sink.ok()) {
    return Err{
        InkStartError{"Windows Ink pen unavailable: pen device " + hresult_text(sink.error())}};
  }
  return InkStart{screen, std::move(sink).value()};
}

std::string screen_line(ScreenSize screen) {
  return fmt::format("screen={}x{}", screen.width, screen.height);
}

}  // namespace tamrin
