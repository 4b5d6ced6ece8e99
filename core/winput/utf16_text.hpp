#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamrin {

// UTF-8 to UTF-16 for the Windows wide-character calls; nothing when the input is not well-formed
// UTF-8 (a Windows call must not receive a guessed text).
std::optional<std::u16string> utf16_from_utf8(std::string_view text);

// UTF-16 from Windows to UTF-8; nothing when it holds an unpaired surrogate.
std::optional<std::string> utf8_from_utf16(std::u16string_view text);

}  // namespace tamrin
