/*
 * Wraps OpenSSL 3's EVP interfaces for SHA-256, HMAC-SHA-256 and HKDF-SHA-256, each producing a
 * 32-byte Digest. Every call builds a fresh context owned by a unique_ptr with a matching free
 * functor, while the HMAC and HKDF algorithms are fetched once into function-local statics. A
 * library failure stops the process through library_fault instead of returning an error, so
 * callers only see complete outputs. hmac_verify is built on hmac_sha256 and constant_time_equal,
 * and both HKDF halves share one helper that differs only in mode.
 */
#include "core/crypto/hash.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

#include "core/crypto/fatal.hpp"

namespace tamrin {
namespace {

// These calls only fail when the library itself is broken; carrying on would mean answering with
// a wrong tag or key.
[[noreturn]] void library_fault(std::string_view operation) {
  std::string message = "cryptography library failure: ";
  message.append(operation);
  stop_process(message);
}

// OpenSSL rejects a null pointer even with length zero; an empty key or salt is still legal.
void* octets(ByteView bytes) {
  static std::uint8_t empty = 0;
  return bytes.empty() ? &empty : const_cast<std::uint8_t*>(bytes.data());
}

// Fetched once: fetching is the slow part, and the fetched algorithms are shareable across
// threads.
EVP_MAC* hmac_algorithm() {
  // Static initialisation runs once even across threads. If the fetch yields null, that null is
  // kept, and every later call stops the process at the check below.
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
  if (mac == nullptr)
    library_fault("HMAC fetch");
  return mac;
}

EVP_KDF* hkdf_algorithm() {
  static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr);
  if (kdf == nullptr)
    library_fault("HKDF fetch");
  return kdf;
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

// mode picks the half. Extract uses salt and key, expand uses key and info, and each input a half
// does not use arrives as an empty view, which octets turns into a non-null pointer. The output
// length is fixed at Digest's 32 bytes.
Digest hkdf(int mode, ByteView salt, ByteView key, ByteView info) {
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(hkdf_algorithm()));
  if (!ctx)
    library_fault("HKDF context");
  // A mutable array because the OSSL_PARAM string constructor takes a non-const char pointer; size
  // 0 makes OpenSSL take the length from the terminator.
  char digest_name[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest_name, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, octets(key), key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, octets(salt), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, octets(info), info.size()),
      OSSL_PARAM_construct_end(),
  };
  Digest out;
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1)
    library_fault("HKDF");
  return out;
}

}  // namespace

Digest sha256(std::initializer_list<ByteView> parts) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex2(ctx.get(), EVP_sha256(), nullptr) != 1)
    library_fault("SHA-256 init");
  for (ByteView part : parts) {
    if (EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1)
      library_fault("SHA-256 update");
  }
  Digest out;
  unsigned int length = 0;
  // The length check rejects a digest shorter than the 32-byte buffer.
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &length) != 1 || length != out.size())
    library_fault("SHA-256 final");
  return out;
}

Digest hmac_sha256(ByteView key, ByteView message) {
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(hmac_algorithm()));
  if (!ctx)
    library_fault("HMAC context");
  char digest_name[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
      OSSL_PARAM_construct_end(),
  };
  auto key_bytes = static_cast<const unsigned char*>(octets(key));
  if (EVP_MAC_init(ctx.get(), key_bytes, key.size(), params) != 1 ||
      EVP_MAC_update(ctx.get(), message.data(), message.size()) != 1)
    library_fault("HMAC");
  Digest out;
  std::size_t length = 0;
  if (EVP_MAC_final(ctx.get(), out.data(), &length, out.size()) != 1 || length != out.size())
    library_fault("HMAC final");
  return out;
}

bool hmac_verify(ByteView key, ByteView message, ByteView tag) {
  Digest expected = hmac_sha256(key, message);
  const bool equal = constant_time_equal(expected, tag);
  // The expected tag is a valid proof for this message; it must not outlive the check.
  OPENSSL_cleanse(expected.data(), expected.size());
  return equal;
}

bool constant_time_equal(ByteView a, ByteView b) {
  // CRYPTO_memcmp reads every byte wherever the first difference lies; two empty views compare
  // equal.
  if (a.size() != b.size())
    return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Digest hkdf_extract(ByteView salt, ByteView input_key_material) {
  return hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, salt, input_key_material, {});
}

Digest hkdf_expand(ByteView pseudorandom_key, ByteView info) {
  return hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, {}, pseudorandom_key, info);
}

}  // namespace tamrin
