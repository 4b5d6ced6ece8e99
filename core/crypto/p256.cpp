/*
 * Thin P-256 helpers over OpenSSL 3's EVP_PKEY: generating a key pair, importing an uncompressed
 * point with an on-curve check, and exporting a key's point. Keys travel as EvpPkeyPtr, so a
 * unique_ptr owns each one. Failures give null or empty Bytes instead of stopping the process.
 */
#include "core/crypto/p256.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/params.h>

namespace tamrin {
namespace {

// Mutable arrays because the OSSL_PARAM string constructor takes a non-const char pointer.
char kGroupName[] = "prime256v1";
char kAlgorithm[] = "EC";

}  // namespace

bool has_uncompressed_form(ByteView public_key) {
  return public_key.size() == kP256PublicKeySize && public_key[0] == 0x04;
}

EvpPkeyPtr generate_p256_key() {
  return EvpPkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, kAlgorithm, "P-256"));
}

EvpPkeyPtr p256_public_key(ByteView point) {
  if (!has_uncompressed_form(point))
    return nullptr;
  EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, kAlgorithm, nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1)
    return nullptr;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, kGroupName, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                        const_cast<std::uint8_t*>(point.data()), point.size()),
      OSSL_PARAM_construct_end(),
  };
  // Decoding the point checks that it lies on the curve.
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    // Off-curve points are an expected input; leave no stale errors for the next caller.
    ERR_clear_error();
    return nullptr;
  }
  return EvpPkeyPtr(key);
}

Bytes public_point_of(const EVP_PKEY* key) {
  // The buffer has room for 66 bytes; the resize keeps only the length the library reports, 65 for
  // an uncompressed point.
  Bytes point(kP256PublicKeySize + 1);
  std::size_t length = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(),
                                      &length) != 1)
    return {};
  point.resize(length);
  return point;
}

}  // namespace tamrin
