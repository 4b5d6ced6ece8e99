#pragma once

#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "core/bytes.hpp"

namespace tamrin {

// Straight OpenSSL one-shot calls, to judge the code under test independently of its own hash
// helpers.
using Reference32 = std::array<std::uint8_t, 32>;

inline ByteView ascii(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline Reference32 reference_sha256(ByteView data) {
  Reference32 out{};
  SHA256(data.data(), data.size(), out.data());
  return out;
}

inline Reference32 reference_hmac(ByteView key, ByteView data) {
  Reference32 out{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(),
       &length);
  return out;
}

// HKDF-SHA-256 (RFC 5869) with one block of output: extract, then T(1) = HMAC(PRK, info || 1).
inline Reference32 reference_hkdf(std::string_view salt, ByteView ikm, std::string_view info) {
  const Reference32 prk = reference_hmac(ascii(salt), ikm);
  Bytes block(info.size() + 1, 0x01);
  std::copy(info.begin(), info.end(), block.begin());
  return reference_hmac(prk, block);
}

inline Bytes concat(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (ByteView part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace tamrin
