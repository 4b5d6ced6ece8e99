#pragma once

#include "core/trust/credential_vault.hpp"

namespace tamrin {

// The Windows Credential Manager: one generic credential of the signed-in user per target,
// persisted on this computer.
class WindowsCredentialVault final : public CredentialVault {
 public:
  Result<std::optional<SecretBytes>, CredentialError> read_credential(
      std::string_view target) override;
  Result<void, CredentialError> delete_credential(std::string_view target) override;

 protected:
  Result<void, CredentialError> store_credential(std::string_view target,
                                                 std::span<std::uint8_t> blob) override;
};

}  // namespace tamrin
