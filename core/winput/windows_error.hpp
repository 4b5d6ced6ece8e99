#pragma once

#include <cstdint>
#include <string>

namespace tamrin {

// The HRESULT that wraps a Win32 error code: codes that are already 0 or negative as HRESULTs
// stay as they are.
std::uint32_t hresult_from_win32(std::uint32_t error);

// How every Windows failure is shown: the HRESULT of a Win32 error as "0x" and eight lower-case
// hexadecimal digits (error 87 reads "0x80070057").
std::string hresult_text(std::uint32_t win32_error);

}  // namespace tamrin
