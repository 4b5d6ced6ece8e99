// Links the Windows sysroot's static libraries into one program and checks each does real work
// under Windows (Wine): the two cryptography libraries judge each other, ngtcp2 takes a GnuTLS
// session, utf8proc splits grapheme clusters. Exit status 0 only when every check passed.
#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <utf8proc.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
  if (!ok) ++failures;
}

std::string hex(const unsigned char* data, size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// FIPS 180-2 test vector.
constexpr std::string_view abc_sha256 =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

void check_digests() {
  std::array<unsigned char, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>("abc"), 3, digest.data());
  check(hex(digest.data(), digest.size()) == abc_sha256, "OpenSSL SHA-256 of \"abc\"");

  digest.fill(0);
  int rc = gnutls_hash_fast(GNUTLS_DIG_SHA256, "abc", 3, digest.data());
  check(rc == 0 && hex(digest.data(), digest.size()) == abc_sha256, "GnuTLS SHA-256 of \"abc\"");

  // gnutls_free is a variable of the library: a static user links it only when the header does
  // not mark it as a DLL import.
  const gnutls_datum_t raw{const_cast<unsigned char*>(digest.data()), 4};
  gnutls_datum_t encoded{};
  rc = gnutls_hex_encode2(&raw, &encoded);
  check(rc == 0 && std::string_view(reinterpret_cast<char*>(encoded.data), encoded.size) == "ba7816bf",
        "GnuTLS hex encoding, freed with gnutls_free");
  gnutls_free(encoded.data);
}

// A P-256 key made by GnuTLS (Nettle, GMP and the Windows random source underneath) signs; OpenSSL
// verifies the signature with the exported public key and refuses it for another message.
void check_ecdsa_between_libraries() {
  gnutls_privkey_t key = nullptr;
  gnutls_pubkey_t pub = nullptr;
  bool made = gnutls_privkey_init(&key) == 0 &&
              gnutls_privkey_generate(key, GNUTLS_PK_ECDSA,
                                      GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0) == 0 &&
              gnutls_pubkey_init(&pub) == 0 && gnutls_pubkey_import_privkey(pub, key, 0, 0) == 0;
  check(made, "GnuTLS makes a P-256 key");
  if (!made) return;

  const std::string message = "pen down at 120,340";
  const gnutls_datum_t data{reinterpret_cast<unsigned char*>(const_cast<char*>(message.data())),
                            static_cast<unsigned>(message.size())};
  gnutls_datum_t signature{};
  gnutls_datum_t spki{};
  bool signed_ok = gnutls_privkey_sign_data(key, GNUTLS_DIG_SHA256, 0, &data, &signature) == 0 &&
                   gnutls_pubkey_export2(pub, GNUTLS_X509_FMT_DER, &spki) == 0;
  check(signed_ok, "GnuTLS signs with ECDSA and exports the public key");
  check(signed_ok && gnutls_pubkey_verify_data2(pub, GNUTLS_SIGN_ECDSA_SHA256, 0, &data, &signature) == 0,
        "GnuTLS verifies its own signature");

  if (signed_ok) {
    const unsigned char* p = spki.data;
    EVP_PKEY* openssl_key = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size));
    check(openssl_key != nullptr && EVP_PKEY_get_bits(openssl_key) == 256,
          "OpenSSL reads GnuTLS's P-256 public key");
    auto verify = [&](const std::string& text) {
      EVP_MD_CTX* ctx = EVP_MD_CTX_new();
      int rc = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, openssl_key);
      if (rc == 1)
        rc = EVP_DigestVerify(ctx, signature.data, signature.size,
                              reinterpret_cast<const unsigned char*>(text.data()), text.size());
      EVP_MD_CTX_free(ctx);
      return rc;
    };
    if (openssl_key != nullptr) {
      check(verify(message) == 1, "OpenSSL verifies GnuTLS's ECDSA signature");
      check(verify("pen down at 120,341") != 1, "OpenSSL refuses it for another message");
    }
    EVP_PKEY_free(openssl_key);
  }
  gnutls_free(signature.data);
  gnutls_free(spki.data);
  gnutls_pubkey_deinit(pub);
  gnutls_privkey_deinit(key);
}

void check_ngtcp2() {
  const ngtcp2_info* info = ngtcp2_version(0);
  check(info != nullptr && std::strcmp(info->version_str, NGTCP2_VERSION) == 0,
        "ngtcp2 library matches its header");

  gnutls_session_t session = nullptr;
  bool ok = gnutls_init(&session, GNUTLS_SERVER | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA) == 0 &&
            ngtcp2_crypto_gnutls_configure_server_session(session) == 0;
  check(ok, "ngtcp2's GnuTLS helper configures a server session");
  if (session != nullptr) gnutls_deinit(session);

  // QUIC v1 initial secrets through ngtcp2's HKDF on GnuTLS, against the example in RFC 9001
  // appendix A (client destination connection ID 8394c8f03e515708).
  ngtcp2_crypto_md md{};
  ngtcp2_crypto_md_init(&md, reinterpret_cast<void*>(static_cast<intptr_t>(GNUTLS_DIG_SHA256)));
  static constexpr std::uint8_t salt[] = {0x38, 0x76, 0x2c, 0xf7, 0xf5, 0x59, 0x34, 0xb3, 0x4d, 0x17,
                                          0x9a, 0xe6, 0xa4, 0xc8, 0x0c, 0xad, 0xcc, 0xbb, 0x7f, 0x0a};
  static constexpr std::uint8_t dcid[] = {0x83, 0x94, 0xc8, 0xf0, 0x3e, 0x51, 0x57, 0x08};
  static constexpr std::uint8_t label[] = {'c', 'l', 'i', 'e', 'n', 't', ' ', 'i', 'n'};
  std::array<std::uint8_t, 32> initial{};
  std::array<std::uint8_t, 32> client{};
  bool derived = ngtcp2_crypto_hkdf_extract(initial.data(), &md, dcid, sizeof dcid, salt, sizeof salt) == 0 &&
                 ngtcp2_crypto_hkdf_expand_label(client.data(), client.size(), &md, initial.data(),
                                                 initial.size(), label, sizeof label) == 0;
  check(derived && hex(initial.data(), initial.size()) ==
                       "7db5df06e7a69e432496adedb00851923595221596ae2ae9fb8115c1e9ed0a44",
        "ngtcp2 on GnuTLS: the QUIC v1 initial secret");
  check(derived && hex(client.data(), client.size()) ==
                       "c00cf151ca5be075ed0ebfb5c80323c42d6b7db67881289af4008f1f6c357aea",
        "ngtcp2 on GnuTLS: the client initial secret");
}

// Grapheme clusters in a UTF-8 string.
size_t clusters(std::string_view text) {
  auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  utf8proc_int32_t previous = -1;
  utf8proc_int32_t state = 0;
  size_t count = 0;
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t used = utf8proc_iterate(bytes, left, &cp);
    if (used <= 0) return 0;
    if (previous < 0 || utf8proc_grapheme_break_stateful(previous, cp, &state)) ++count;
    previous = cp;
    bytes += used;
    left -= used;
  }
  return count;
}

void check_utf8proc() {
  check(clusters("e\xCC\x81") == 1, "utf8proc: e with a combining acute is one cluster");
  // Man, zero-width joiner, woman, joiner, girl: one family emoji.
  check(clusters("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7") == 1,
        "utf8proc: a joined emoji family is one cluster");
  // Two regional indicator pairs: two flags.
  check(clusters("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xAE\xF0\x9F\x87\xB9") == 2,
        "utf8proc: two flags are two clusters");
  check(clusters("abc") == 3, "utf8proc: three letters are three clusters");
  check(utf8proc_category('A') == UTF8PROC_CATEGORY_LU && utf8proc_category(0x0301) == UTF8PROC_CATEGORY_MN,
        "utf8proc: general categories");
}

}  // namespace

int main() {
  check(gnutls_global_init() == 0, "GnuTLS starts");
  check_digests();
  check_ecdsa_between_libraries();
  check_ngtcp2();
  check_utf8proc();
  gnutls_global_deinit();
  std::printf("%s\n", failures == 0 ? "all passed" : "FAILED");
  return failures == 0 ? 0 : 1;
}
