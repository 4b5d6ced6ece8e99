/*
 * Makes one-use P-256 ECDH keys with OpenSSL and derives a 32-byte shared secret from one of them
 * and a peer key. Peer keys are checked by running that same derivation.
 */
#include "core/crypto/agreement.hpp"

#include <openssl/crypto.h>

#include "core/crypto/p256.hpp"

namespace tamrin {

std::optional<AgreementKeyPair> generate_agreement_key() {
  EvpPkeyPtr key = generate_p256_key();
  if (!key)
    return std::nullopt;
  Bytes public_key = public_point_of(key.get());
  if (!has_uncompressed_form(public_key))
    return std::nullopt;
  return AgreementKeyPair{AgreementKey(std::move(key)), std::move(public_key)};
}

std::optional<std::array<std::uint8_t, 32>> agree(AgreementKey&& own, ByteView peer_public_key) {
  // Moving the key out first empties own on every path, even when the derivation fails.
  EvpPkeyPtr key = std::move(own.key_);
  EvpPkeyPtr peer = p256_public_key(peer_public_key);
  if (!key || !peer)
    return std::nullopt;
  EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  // The 1 tells OpenSSL to validate the peer key.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 1) != 1)
    return std::nullopt;
  std::array<std::uint8_t, 32> secret;
  std::size_t length = secret.size();
  // Any length other than 32 counts as failure, and the buffer is wiped before returning.
  if (EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1 || length != secret.size()) {
    OPENSSL_cleanse(secret.data(), secret.size());
    return std::nullopt;
  }
  return secret;
}

bool is_valid_public_key(ByteView public_key) {
  // Each check makes a throwaway key and wipes the resulting secret at once.
  auto probe = generate_agreement_key();
  if (!probe)
    return false;
  auto secret = agree(std::move(probe->private_key), public_key);
  if (!secret)
    return false;
  OPENSSL_cleanse(secret->data(), secret->size());
  return true;
}

}  // namespace tamrin
