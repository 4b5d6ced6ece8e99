#include "connector/entry_ink.hpp"

#include <fmt/format.h>

#include <utility>

namespace tamrin {

std::uint32_t hresult_from_win32(std::uint32_t error) {
  if (static_cast<std::int32_t>(error) <= 0)
    return error;
  constexpr std::uint32_t kFacilityWin32 = 7;
  return (error & 0xFFFF) | (kFacilityWin32 << 16) | 0x80000000u;
}

Result<InkStart, InkStartError> start_ink(InkPlatform& platform) {
  platform.make_dpi_aware();
  const ScreenSize screen = platform.primary_screen_size();
  if (screen.width <= 0 || screen.height <= 0)
    return Err{InkStartError{"no display"}};
  auto sink = platform.create_pen_sink(screen);
  if (!sink.ok()) {
    return Err{InkStartError{fmt::format("Windows Ink pen unavailable: pen device 0x{:08x}",
                                         hresult_from_win32(sink.error()))}};
  }
  return InkStart{screen, std::move(sink).value()};
}

std::string screen_line(ScreenSize screen) {
  return fmt::format("screen={}x{}", screen.width, screen.height);
}

}  // namespace tamrin
