/*
 * Turns a CertificateError into a user-facing line, or into a short debug form that names the kind
 * and, for InvalidField, the field.
 */
#include "core/crypto/certificate_error.hpp"

#include <fmt/format.h>

namespace tamrin {

std::string display_text(const CertificateError& error) {
  using Kind = CertificateError::Kind;
  switch (error.kind) {
    case Kind::InvalidField:
      return fmt::format("invalid certificate field {}", error.field);
    case Kind::Key:
      return "unusable signing key";
    case Kind::Malformed:
      return "malformed certificate";
    case Kind::TooLarge:
      return "certificate larger than 4096 bytes";
    case Kind::UnsupportedKey:
      return "certificate key is not a P-256 point";
  }
  // Reached only for a kind outside the enum, which falls back to the malformed text.
  return "malformed certificate";
}

std::string debug_text(const CertificateError& error) {
  using Kind = CertificateError::Kind;
  switch (error.kind) {
    case Kind::InvalidField:
      return fmt::format("InvalidField(\"{}\")", error.field);
    case Kind::Key:
      return "Key";
    case Kind::Malformed:
      return "Malformed";
    case Kind::TooLarge:
      return "TooLarge";
    case Kind::UnsupportedKey:
      return "UnsupportedKey";
  }
  // The same fallback for the debug form.
  return "Malformed";
}

}  // namespace tamrin
