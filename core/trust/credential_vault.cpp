/*
 * Formats credential errors and implements the vault's one non-virtual write: the size check comes
 * first, then a private wiped copy goes to the subclass's store_credential.
 */
#include "core/trust/credential_vault.hpp"

#include <fmt/format.h>

namespace tamrin {

std::string display_text(const CredentialError& error) {
  switch (error.kind) {
    case CredentialError::Kind::System:
      // The code is cast to unsigned so a negative HRESULT prints as eight hex digits, e.g.
      // -2147024891 as 0x80070005.
      return fmt::format("credential {} failed: 0x{:08x}", error.operation,
                         static_cast<std::uint32_t>(error.code));
    case CredentialError::Kind::TooLarge:
      return fmt::format("credential larger than {} bytes", kMaxCredentialBlob);
  }
  return "credential error";
}

std::string debug_text(const CredentialError& error) {
  switch (error.kind) {
    case CredentialError::Kind::System:
      return fmt::format("System({}, \"{}\")", error.code, error.operation);
    case CredentialError::Kind::TooLarge:
      return "TooLarge";
  }
  return "TooLarge";
}

Result<void, CredentialError> CredentialVault::write_credential(std::string_view target,
                                                                ByteView blob) {
  // A blob of exactly 2560 bytes passes; one of 2561 is refused before any copy is made.
  if (blob.size() > kMaxCredentialBlob)
    return Err{CredentialError::too_large()};
  // The store needs a mutable buffer of its own; SecretBytes wipes it on every way out.
  SecretBytes copy(blob);
  return store_credential(target, copy.span());
}

}  // namespace tamrin
