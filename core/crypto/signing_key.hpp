#pragma once

#include <optional>

#include "core/bytes.hpp"
#include "core/crypto/openssl_handles.hpp"
#include "core/crypto/secret_bytes.hpp"

namespace tamrin {

// Size of a P-256 private key as a PKCS#8 v1 document.
inline constexpr std::size_t kPkcs8DocumentSize = 138;

// An ECDSA P-256 key pair used with SHA-256. Move-only; share the owner by reference.
class SigningKey {
 public:
  // Parses a DER PKCS#8 PrivateKeyInfo holding a P-256 key whose public half matches its private
  // half; nullopt for anything else, including trailing bytes.
  static std::optional<SigningKey> from_pkcs8(ByteView document);

  // The public key as the library reports it: 65 bytes starting with 0x04 for a sound key.
  Bytes public_key() const;

  friend std::optional<Bytes> sign(const SigningKey& key, ByteView message);

 private:
  explicit SigningKey(EvpPkeyPtr key) : key_(std::move(key)) {}

  EvpPkeyPtr key_;
};

// A new P-256 private key as a 138-byte PKCS#8 v1 document: version 0, the id-ecPublicKey /
// prime256v1 algorithm, and an ECPrivateKey of version 1 holding the 32-byte private key and the
// [1] public key. nullopt when the library cannot make a key.
std::optional<SecretBytes> generate_pkcs8();

// A DER ECDSA signature over SHA-256 of `message`, or nullopt when signing fails.
std::optional<Bytes> sign(const SigningKey& key, ByteView message);

// Whether `signature` is a valid DER ECDSA P-256 SHA-256 signature of `message` under the
// 65-byte uncompressed `public_key`.
bool verify(ByteView public_key, ByteView message, ByteView signature);

}  // namespace tamrin
