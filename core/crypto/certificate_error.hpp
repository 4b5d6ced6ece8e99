#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tamrin {

// Why a certificate could not be built or read.
struct CertificateError {
  enum class Kind : std::uint8_t {
    // Building: a field failed its check; `field` is "publicKey", "serial", "commonName" or
    // "signature".
    InvalidField,
    // The signing key cannot be used: its public key is not uncompressed, or signing failed.
    Key,
    // Reading: broken DER structure.
    Malformed,
    // Reading: more than 4096 bytes.
    TooLarge,
    // Reading: the subject key is not an uncompressed point on P-256.
    UnsupportedKey,
  };

  Kind kind = Kind::Malformed;
  std::string_view field;

  static CertificateError invalid_field(std::string_view field) {
    return {Kind::InvalidField, field};
  }
  static CertificateError key() { return {Kind::Key, {}}; }
  static CertificateError malformed() { return {Kind::Malformed, {}}; }
  static CertificateError too_large() { return {Kind::TooLarge, {}}; }
  static CertificateError unsupported_key() { return {Kind::UnsupportedKey, {}}; }

  friend bool operator==(const CertificateError&, const CertificateError&) = default;
};

// "invalid certificate field commonName", "malformed certificate".
std::string display_text(const CertificateError& error);
// "InvalidField(\"commonName\")", "Malformed".
std::string debug_text(const CertificateError& error);

}  // namespace tamrin
