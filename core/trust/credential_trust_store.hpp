#pragma once

#include "core/trust/credential_vault.hpp"
#include "core/trust/trust_store.hpp"

namespace tamrin {

// The tray application's store: the book as the credential "Tamrin/trust-book". It keeps no
// state of its own; the vault must outlive it.
class CredentialTrustStore : public TrustStore {
 public:
  explicit CredentialTrustStore(CredentialVault& vault) : vault_(vault) {}

  Result<std::optional<TrustBook>, TrustStoreError> load() override;
  Result<void, TrustStoreError> save(const TrustBook& book) override;
  Result<void, TrustStoreError> clear() override;

 private:
  CredentialVault& vault_;
};

}  // namespace tamrin
