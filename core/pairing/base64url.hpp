#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace tamrin {

// Base64 with the URL-safe alphabet ("-" and "_" for "+" and "/") and no "=" padding, the form
// the offer text travels in.
std::string base64url_encode(ByteView bytes);

// The inverse of base64url_encode. Refuses a character outside the URL-safe alphabet ("=" too),
// a length that leaves a single dangling character, and non-zero leftover bits, so each byte
// string has exactly one accepted text.
std::optional<Bytes> base64url_decode(std::string_view text);

}  // namespace tamrin
