#pragma once

#include <cstdint>
#include <initializer_list>

#include "core/bytes.hpp"

namespace tamrin::der {

// Minimal DER encodings, built inside out: each call returns one whole element.

// tag, length (one byte below 128, else 0x80 + n and n big-endian bytes), content.
Bytes element(std::uint8_t tag, ByteView content);
// A constructed element whose content is the concatenation of already encoded `children`.
Bytes constructed(std::uint8_t tag, std::initializer_list<ByteView> children);
// An INTEGER from a big-endian unsigned magnitude: leading zero bytes dropped, a single 0x00 for
// zero, and a 0x00 prepended when the first byte left has its top bit set.
Bytes unsigned_integer(ByteView magnitude);
// A BIT STRING with no unused bits.
Bytes bit_string(ByteView bits);

}  // namespace tamrin::der
