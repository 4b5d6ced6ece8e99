#pragma once

#include <openssl/evp.h>

#include <cstddef>

#include "core/bytes.hpp"
#include "core/crypto/openssl_handles.hpp"

namespace tamrin {

// Uncompressed SEC1 points: 0x04, then X and Y of 32 bytes each.
inline constexpr std::size_t kP256PublicKeySize = 65;
inline constexpr std::size_t kP256ScalarSize = 32;

// True for 65 bytes starting with 0x04; says nothing about the point being on the curve.
bool has_uncompressed_form(ByteView public_key);

// A new P-256 key pair, or null when the library cannot make one.
EvpPkeyPtr generate_p256_key();

// A P-256 public key from an uncompressed point, or null when the bytes are not one or the point
// is not on the curve.
EvpPkeyPtr p256_public_key(ByteView point);

// The key's public point in uncompressed form; empty when the library cannot give it.
Bytes public_point_of(const EVP_PKEY* key);

}  // namespace tamrin
