#include <windows.h>

#include <cstdint>
#include <string>

#include "core/winput/windows_error.hpp"
#include "tests/windows/checks.hpp"

namespace tamrin::wincheck {

// Our HRESULT conversion against the system header's own macro.
void windows_error_checks() {
  group("windows errors");
  for (const std::uint32_t error :
       {0u, 5u, 87u, 127u, 1168u, 0x12345u, 0x80070005u, static_cast<std::uint32_t>(E_FAIL)}) {
    WIN_CHECK_EQ(hresult_from_win32(error),
                 static_cast<std::uint32_t>(HRESULT_FROM_WIN32(static_cast<unsigned long>(error))));
  }
  WIN_CHECK_EQ(hresult_text(ERROR_INVALID_PARAMETER), std::string("0x80070057"));
  WIN_CHECK_EQ(hresult_text(ERROR_NOT_FOUND), std::string("0x80070490"));
}

}  // namespace tamrin::wincheck
