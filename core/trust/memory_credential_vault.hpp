#pragma once

#include <map>
#include <mutex>
#include <string>

#include "core/trust/credential_vault.hpp"

namespace tamrin {

// A credential store kept in process memory, for platforms without a system store and for
// tests. Stored blobs are wiped when replaced, deleted or destroyed.
class MemoryCredentialVault : public CredentialVault {
 public:
  Result<std::optional<SecretBytes>, CredentialError> read_credential(
      std::string_view target) override;
  Result<void, CredentialError> delete_credential(std::string_view target) override;

 protected:
  Result<void, CredentialError> store_credential(std::string_view target,
                                                 std::span<std::uint8_t> blob) override;

 private:
  std::mutex mutex_;
  std::map<std::string, SecretBytes, std::less<>> blobs_;
};

}  // namespace tamrin
