#pragma once

#include <string>
#include <variant>

#include "core/crypto/certificate_error.hpp"
#include "core/trust/credential_vault.hpp"

namespace tamrin {

// Why the link identity could not be obtained: the key or its certificate (Key), or the
// credential store (Store).
struct IdentityError {
  std::variant<CertificateError, CredentialError> cause;

  static IdentityError key(CertificateError error) { return {error}; }
  static IdentityError store(CredentialError error) { return {error}; }

  friend bool operator==(const IdentityError&, const IdentityError&) = default;
};

// "key: malformed certificate", "credential store: credential read failed: 0x80070005".
std::string display_text(const IdentityError& error);
// "Key(InvalidField(\"commonName\"))", "Store(System(-2147024891, \"read\"))".
std::string debug_text(const IdentityError& error);

}  // namespace tamrin
