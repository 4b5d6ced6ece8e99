#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "core/bytes.hpp"

namespace tamrin {

// Keys and encodings made by OpenSSL alone, to judge what our own code builds and reads.

inline EVP_PKEY* openssl_key(const char* curve) {
  return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve);
}

// PKCS#8 PrivateKeyInfo as OpenSSL encodes it.
inline Bytes openssl_pkcs8(EVP_PKEY* key) {
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  unsigned char* der = nullptr;
  int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  Bytes out(der, der + (length > 0 ? length : 0));
  OPENSSL_free(der);
  PKCS8_PRIV_KEY_INFO_free(info);
  return out;
}

// SubjectPublicKeyInfo as OpenSSL encodes it.
inline Bytes openssl_spki(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  int length = i2d_PUBKEY(key, &der);
  Bytes out(der, der + (length > 0 ? length : 0));
  OPENSSL_free(der);
  return out;
}

}  // namespace tamrin
