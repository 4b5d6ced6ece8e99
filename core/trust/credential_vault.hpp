#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "core/crypto/secret_bytes.hpp"
#include "core/result.hpp"

namespace tamrin {

// The two credentials the connector keeps.
inline constexpr std::string_view kLinkIdentityTarget = "Tamrin/link-identity";
inline constexpr std::string_view kTrustBookTarget = "Tamrin/trust-book";

// The largest blob the system credential store accepts.
inline constexpr std::size_t kMaxCredentialBlob = 2560;

struct CredentialError {
  enum class Kind : std::uint8_t {
    // The store call failed; `code` is the platform error as an HRESULT, `operation` is "read",
    // "write" or "delete".
    System,
    // A blob over kMaxCredentialBlob bytes was passed to write; the store was not called.
    TooLarge,
  };

  Kind kind = Kind::System;
  std::int32_t code = 0;
  std::string_view operation;

  static CredentialError system(std::int32_t code, std::string_view operation) {
    return {Kind::System, code, operation};
  }
  static CredentialError too_large() { return {Kind::TooLarge, 0, {}}; }

  friend bool operator==(const CredentialError&, const CredentialError&) = default;
};

// "credential read failed: 0x80070005", "credential larger than 2560 bytes".
std::string display_text(const CredentialError& error);
// "System(-2147024891, \"read\")", "TooLarge".
std::string debug_text(const CredentialError& error);

// One secret blob per target name in the platform's credential store. Reads tell "nothing stored"
// (an empty optional) apart from a failing store. Every call is synchronous and may block for as
// long as the store does.
class CredentialVault {
 public:
  virtual ~CredentialVault() = default;

  // The stored blob (possibly empty), or nullopt when nothing is stored under `target`.
  virtual Result<std::optional<SecretBytes>, CredentialError> read_credential(
      std::string_view target) = 0;

  // Creates or replaces the credential. Blobs over kMaxCredentialBlob bytes are refused with
  // TooLarge before the store is touched; the copy handed to the store is zeroed afterwards,
  // whether the write succeeded or not.
  Result<void, CredentialError> write_credential(std::string_view target, ByteView blob);

  // Removing a credential that does not exist succeeds.
  virtual Result<void, CredentialError> delete_credential(std::string_view target) = 0;

 protected:
  // Stores `blob`, a copy the caller owns and wipes; the store may not keep the span.
  virtual Result<void, CredentialError> store_credential(std::string_view target,
                                                         std::span<std::uint8_t> blob) = 0;
};

}  // namespace tamrin
