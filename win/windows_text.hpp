#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamrin {

// A UTF-8 text as the NUL-terminated wide string the Windows calls take; nothing when the text is
// not well-formed UTF-8.
std::optional<std::wstring> wide_text(std::string_view text);

// GetLastError as the HRESULT text every Windows failure is reported with, "0x80070057".
std::string last_error_text();

// GetLastError, read once, as the unsigned code the platform interfaces pass on.
std::uint32_t last_error_code();

}  // namespace tamrin
