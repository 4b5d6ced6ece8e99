/*
 * Loads, creates, signs with and verifies ECDSA P-256 keys through OpenSSL's provider interfaces.
 * from_pkcs8 accepts a DER PrivateKeyInfo only when it is fully consumed, names the prime256v1
 * group and passes the library's key-pair check. generate_pkcs8 writes its document by hand from
 * the fixed head bytes, the padded private scalar and the public point. sign and verify both use
 * SHA-256; from_pkcs8 and verify clear the library error queue when they reject input.
 */
#include "core/crypto/signing_key.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/err.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "core/crypto/p256.hpp"

namespace tamrin {
namespace {

// Deleter for unique_ptr, so the decoder context is freed on every return path of from_pkcs8.
struct DecoderCtxFree {
  void operator()(OSSL_DECODER_CTX* ctx) const { OSSL_DECODER_CTX_free(ctx); }
};

// The fixed layout of a P-256 PKCS#8 v1 document; only the private scalar and the public point
// vary.
//   SEQUENCE (135) {
//     INTEGER 0
//     SEQUENCE { OID id-ecPublicKey, OID prime256v1 }
//     OCTET STRING (109) { SEQUENCE (107) {
//       INTEGER 1
//       OCTET STRING (32) private key
//       [1] { BIT STRING (66) 0x00, public key } } } }
constexpr std::array<std::uint8_t, 36> kPkcs8Head = {
    0x30, 0x81, 0x87, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86,
    0x48, 0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D,
    0x03, 0x01, 0x07, 0x04, 0x6D, 0x30, 0x6B, 0x02, 0x01, 0x01, 0x04, 0x20};
// The static_assert ties the two heads and both key sizes to kPkcs8DocumentSize, so changing any
// piece fails to compile instead of writing past or short of the document.
constexpr std::array<std::uint8_t, 5> kPkcs8PublicKeyHead = {0xA1, 0x44, 0x03, 0x42, 0x00};
static_assert(kPkcs8Head.size() + kP256ScalarSize + kPkcs8PublicKeyHead.size() +
                  kP256PublicKeySize ==
              kPkcs8DocumentSize);

// A key with no group name, such as a non-EC key, fails the library call and is rejected; the name
// is compared by its reported length, not by a terminator.
bool is_p256(const EVP_PKEY* key) {
  char group[32] = {};
  std::size_t length = 0;
  if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) != 1)
    return false;
  return std::string_view(group, length) == "prime256v1";
}

// Both halves usable and belonging together.
bool is_sound_key_pair(EVP_PKEY* key) {
  // EVP_PKEY_check tests both halves and that they match; a context that cannot be made counts as
  // a failed check.
  EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  return ctx && EVP_PKEY_check(ctx.get()) == 1;
}

}  // namespace

std::optional<SigningKey> SigningKey::from_pkcs8(ByteView document) {
  EVP_PKEY* raw = nullptr;
  // The decoder only produces EC key pairs from DER PrivateKeyInfo; any other structure leaves raw
  // null or makes decoding fail.
  std::unique_ptr<OSSL_DECODER_CTX, DecoderCtxFree> decoder(OSSL_DECODER_CTX_new_for_pkey(
      &raw, "DER", "PrivateKeyInfo", "EC", EVP_PKEY_KEYPAIR, nullptr, nullptr));
  if (!decoder)
    return std::nullopt;
  const unsigned char* data = document.data();
  std::size_t left = document.size();
  bool decoded = OSSL_DECODER_from_data(decoder.get(), &data, &left) == 1;
  // raw is wrapped straight away so a key the decoder produced is freed even when it is rejected
  // below.
  EvpPkeyPtr key(raw);
  // The decoder advances data and lowers left as it reads, so left != 0 means bytes followed the
  // document.
  if (!decoded || !key || left != 0 || !is_p256(key.get()) || !is_sound_key_pair(key.get())) {
    // A rejected blob is an expected outcome; leave no stale errors for the next caller.
    ERR_clear_error();
    return std::nullopt;
  }
  return SigningKey(std::move(key));
}

Bytes SigningKey::public_key() const {
  return public_point_of(key_.get());
}

std::optional<Bytes> sign(const SigningKey& key, ByteView message) {
  EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, key.key_.get(),
                                    nullptr) != 1)
    return std::nullopt;
  std::size_t length = 0;
  // The first call, with no buffer, reports the largest signature size; the second writes the
  // signature and lowers length to its real size, since DER signatures vary in length.
  if (EVP_DigestSign(ctx.get(), nullptr, &length, message.data(), message.size()) != 1)
    return std::nullopt;
  Bytes signature(length);
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1)
    return std::nullopt;
  signature.resize(length);
  return signature;
}

std::optional<SecretBytes> generate_pkcs8() {
  EvpPkeyPtr key = generate_p256_key();
  if (!key)
    return std::nullopt;
  Bytes public_key = public_point_of(key.get());
  BIGNUM* scalar = nullptr;
  if (!has_uncompressed_form(public_key) ||
      EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &scalar) != 1)
    return std::nullopt;

  // Held in SecretBytes so a document abandoned on a failure path is zeroed when it goes out of
  // scope.
  SecretBytes document(kPkcs8DocumentSize);
  std::uint8_t* out = std::copy(kPkcs8Head.begin(), kPkcs8Head.end(), document.data());
  // Pads the scalar with leading zeros to the full field width, so a scalar whose top byte is zero
  // still fills its slot; BN_clear_free then wipes the library's copy.
  int written = BN_bn2binpad(scalar, out, static_cast<int>(kP256ScalarSize));
  BN_clear_free(scalar);
  if (written != static_cast<int>(kP256ScalarSize))
    return std::nullopt;
  // Skips past the scalar just written, then places the public-key head and the uncompressed point
  // checked above.
  out = std::copy(kPkcs8PublicKeyHead.begin(), kPkcs8PublicKeyHead.end(), out + kP256ScalarSize);
  std::copy(public_key.begin(), public_key.end(), out);
  return document;
}

bool verify(ByteView public_key, ByteView message, ByteView signature) {
  EvpPkeyPtr key = p256_public_key(public_key);
  EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  // A point that does not parse, a bad signature and a library error all collapse into false.
  bool valid = key && ctx &&
               EVP_DigestVerifyInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, key.get(),
                                       nullptr) == 1 &&
               EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                                message.size()) == 1;
  if (!valid)
    ERR_clear_error();
  return valid;
}

}  // namespace tamrin
