#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "core/bytes.hpp"

namespace tamrin {

// SHA-256 digests, HMAC-SHA-256 tags and HKDF-SHA-256 keys are all 32 bytes.
using Digest = std::array<std::uint8_t, 32>;

// The bytes of an ASCII label such as "lintra-pair-v1", without a terminator.
inline ByteView label_bytes(std::string_view label) {
  return {reinterpret_cast<const std::uint8_t*>(label.data()), label.size()};
}

// SHA-256 over the concatenation of `parts`.
Digest sha256(std::initializer_list<ByteView> parts);

Digest hmac_sha256(ByteView key, ByteView message);

// True when `tag` is the 32-byte HMAC-SHA-256 of `message` under `key`. The comparison takes the
// same time wherever the first difference lies.
bool hmac_verify(ByteView key, ByteView message, ByteView tag);

// True when both views have the same length and contents, compared in constant time over the
// whole value (lengths are not secret).
bool constant_time_equal(ByteView a, ByteView b);

// HKDF-SHA-256 (RFC 5869) in its two halves: a pseudorandom key from `salt` and the input key
// material, then 32 bytes expanded from that key with `info`.
Digest hkdf_extract(ByteView salt, ByteView input_key_material);
Digest hkdf_expand(ByteView pseudorandom_key, ByteView info);

}  // namespace tamrin
