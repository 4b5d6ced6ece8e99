/*
 * Formats an IdentityError by its variant alternative, prefixing the nested error's own text.
 * Anything that is not a CertificateError is read as CredentialError, the only other alternative.
 */
#include "core/crypto/identity_error.hpp"

namespace tamrin {

std::string display_text(const IdentityError& error) {
  if (const auto* key = std::get_if<CertificateError>(&error.cause))
    return "key: " + display_text(*key);
  return "credential store: " + display_text(std::get<CredentialError>(error.cause));
}

std::string debug_text(const IdentityError& error) {
  if (const auto* key = std::get_if<CertificateError>(&error.cause))
    return "Key(" + debug_text(*key) + ")";
  return "Store(" + debug_text(std::get<CredentialError>(error.cause)) + ")";
}

}  // namespace tamrin
