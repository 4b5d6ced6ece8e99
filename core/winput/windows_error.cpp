#include "core/winput/windows_error.hpp"

#include <fmt/format.h>

namespace tamrin {

std::uint32_t hresult_from_win32(std::uint32_t error) {
  if (static_cast<std::int32_t>(error) <= 0)
    return error;
  constexpr std::uint32_t kFacilityWin32 = 7;
  return (error & 0xFFFF) | (kFacilityWin32 << 16) | 0x80000000u;
}

std::string hresult_text(std::uint32_t win32_error) {
  return fmt::format("0x{:08x}", hresult_from_win32(win32_error));
}

}  // namespace tamrin
