#pragma once

#include <cstdint>
#include <optional>

#include "core/trust/memory_credential_vault.hpp"

namespace tamrin {

// An in-memory vault whose operations fail on demand with a chosen HRESULT, and which counts the
// writes that reached it.
class FaultyCredentialVault : public MemoryCredentialVault {
 public:
  std::optional<std::int32_t> read_failure;
  std::optional<std::int32_t> write_failure;
  std::optional<std::int32_t> delete_failure;
  int writes = 0;

  Result<std::optional<SecretBytes>, CredentialError> read_credential(
      std::string_view target) override {
    if (read_failure)
      return Err{CredentialError::system(*read_failure, "read")};
    return MemoryCredentialVault::read_credential(target);
  }

  Result<void, CredentialError> delete_credential(std::string_view target) override {
    if (delete_failure)
      return Err{CredentialError::system(*delete_failure, "delete")};
    return MemoryCredentialVault::delete_credential(target);
  }

 protected:
  Result<void, CredentialError> store_credential(std::string_view target,
                                                 std::span<std::uint8_t> blob) override {
    ++writes;
    if (write_failure)
      return Err{CredentialError::system(*write_failure, "write")};
    return MemoryCredentialVault::store_credential(target, blob);
  }
};

}  // namespace tamrin
