#include "tools/tamrin-padsim/foreign_key.hpp"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <array>
#include <ctime>
#include <memory>

#include "core/crypto/random.hpp"

namespace tamrin::padsim {
namespace {

struct KeyDeleter {
  void operator()(gnutls_x509_privkey_int* key) const { gnutls_x509_privkey_deinit(key); }
};
struct CertificateDeleter {
  void operator()(gnutls_x509_crt_int* crt) const { gnutls_x509_crt_deinit(crt); }
};

std::string failure(std::string_view step, int code) {
  return std::string(step) + ": " + gnutls_strerror(code);
}

}  // namespace

Result<PadIdentity, std::string> foreign_pad_identity(ForeignKeyType type, std::string_view name) {
  gnutls_x509_privkey_t raw_key = nullptr;
  if (const int rv = gnutls_x509_privkey_init(&raw_key); rv < 0)
    return Err{failure("key", rv)};
  std::unique_ptr<gnutls_x509_privkey_int, KeyDeleter> key(raw_key);
  const int generated =
      type == ForeignKeyType::P384
          ? gnutls_x509_privkey_generate(key.get(), GNUTLS_PK_ECDSA,
                                         GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP384R1), 0)
          : gnutls_x509_privkey_generate(key.get(), GNUTLS_PK_RSA, 2048, 0);
  if (generated < 0)
    return Err{failure("key generation", generated)};

  gnutls_x509_crt_t raw_crt = nullptr;
  if (const int rv = gnutls_x509_crt_init(&raw_crt); rv < 0)
    return Err{failure("certificate", rv)};
  std::unique_ptr<gnutls_x509_crt_int, CertificateDeleter> crt(raw_crt);
  std::array<std::uint8_t, 16> serial{};
  fill_random(serial);
  serial[0] = static_cast<std::uint8_t>((serial[0] & 0x7E) | 0x01);
  const std::time_t now = std::time(nullptr);
  const std::string common_name(name);
  int rv = gnutls_x509_crt_set_version(crt.get(), 3);
  if (rv >= 0)
    rv = gnutls_x509_crt_set_serial(crt.get(), serial.data(), serial.size());
  if (rv >= 0)
    rv = gnutls_x509_crt_set_activation_time(crt.get(), now - 3600);
  if (rv >= 0)
    rv = gnutls_x509_crt_set_expiration_time(crt.get(), now + 365 * 24 * 3600);
  if (rv >= 0)
    rv = gnutls_x509_crt_set_dn_by_oid(crt.get(), GNUTLS_OID_X520_COMMON_NAME, 0,
                                       common_name.data(), common_name.size());
  if (rv >= 0)
    rv = gnutls_x509_crt_set_issuer_dn_by_oid(crt.get(), GNUTLS_OID_X520_COMMON_NAME, 0,
                                              common_name.data(), common_name.size());
  if (rv >= 0)
    rv = gnutls_x509_crt_set_key(crt.get(), key.get());
  if (rv >= 0)
    rv = gnutls_x509_crt_sign2(crt.get(), crt.get(), key.get(), GNUTLS_DIG_SHA256, 0);
  if (rv < 0)
    return Err{failure("certificate", rv)};

  gnutls_datum_t der{};
  if (rv = gnutls_x509_crt_export2(crt.get(), GNUTLS_X509_FMT_DER, &der); rv < 0)
    return Err{failure("certificate export", rv)};
  PadIdentity identity;
  identity.certificate.assign(der.data, der.data + der.size);
  gnutls_free(der.data);
  if (rv = gnutls_x509_privkey_export2_pkcs8(key.get(), GNUTLS_X509_FMT_DER, nullptr,
                                             GNUTLS_PKCS_PLAIN, &der);
      rv < 0)
    return Err{failure("key export", rv)};
  identity.pkcs8 = SecretBytes(ByteView(der.data, der.size));
  gnutls_memset(der.data, 0, der.size);
  gnutls_free(der.data);
  return identity;
}

}  // namespace tamrin::padsim
