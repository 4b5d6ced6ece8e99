#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/bytes.hpp"
#include "core/crypto/openssl_handles.hpp"

namespace tamrin {

// An ephemeral P-256 private key for one ECDH agreement. Move-only: `agree` consumes it, so a key
// is never used twice.
class AgreementKey {
 public:
  explicit AgreementKey(EvpPkeyPtr key) : key_(std::move(key)) {}

 private:
  friend std::optional<std::array<std::uint8_t, 32>> agree(AgreementKey&& own,
                                                           ByteView peer_public_key);
  EvpPkeyPtr key_;
};

struct AgreementKeyPair {
  AgreementKey private_key;
  // 65 bytes, uncompressed.
  Bytes public_key;
};

// A fresh ephemeral key, or nullopt when the library cannot make one.
std::optional<AgreementKeyPair> generate_agreement_key();

// The 32-byte shared secret (the X coordinate of the shared point), or nullopt when the peer key
// is not a valid uncompressed P-256 point. The private key is destroyed either way.
std::optional<std::array<std::uint8_t, 32>> agree(AgreementKey&& own, ByteView peer_public_key);

// True only for 65 bytes starting with 0x04 that form a point on P-256, decided by a real
// agreement with a fresh key so that exactly what `agree` accepts is accepted.
bool is_valid_public_key(ByteView public_key);

}  // namespace tamrin
