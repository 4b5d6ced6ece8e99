#pragma once

#include <string>

#include "core/bytes.hpp"

namespace tamrin {

// Base64 with the URL-safe alphabet ("-" and "_" for "+" and "/") and no "=" padding, the form
// the offer text travels in.
std::string base64url_encode(ByteView bytes);

}  // namespace tamrin
