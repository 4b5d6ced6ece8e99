#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamrin {

// `text` as a QR code drawn with block characters, two module rows per line, light modules
// filled (for a dark terminal) and a quiet zone around it. Nothing when the text does not fit a
// QR code.
std::optional<std::string> terminal_qr(std::string_view text);

}  // namespace tamrin
