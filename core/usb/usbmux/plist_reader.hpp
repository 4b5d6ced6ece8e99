#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/usb/usbmux/plist_value.hpp"

namespace tamrin {

// No property list from usbmuxd is longer than one message body.
inline constexpr std::size_t kPlistSizeLimit = 65536;

// Reads an XML property list: UTF-8 text, an optional prologue (white space, XML declarations,
// comments, one DOCTYPE), a plist root holding one value, then only white space and comments.
// Nothing for text outside that subset or longer than kPlistSizeLimit.
std::optional<PlistValue> read_plist(std::string_view text);

}  // namespace tamrin
