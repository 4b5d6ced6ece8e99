#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/trust/trust_state.hpp"
#include "core/trust/trust_store.hpp"

namespace tamrin {

// How the tray application came by its trust state.
struct TrustStartup {
  // Set when the stored book could not be used and was deleted, for the log:
  // "paired iPads unreadable (...); starting with none".
  std::optional<std::string> warning;
  // The state, or the store error that ends the start.
  Result<TrustState, TrustStoreError> state;
};

// Opens the trust state on the store. A stored book that cannot be read or reached never blocks
// the start: it is deleted and the connector starts with no paired iPads. Only when deleting it
// or opening again fails is there no state.
TrustStartup open_trust_state_or_start_empty(const std::shared_ptr<TrustStore>& store);

}  // namespace tamrin
