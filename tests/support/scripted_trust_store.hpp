#pragma once

#include <optional>

#include "core/trust/trust_store.hpp"

namespace tamrin {

// A trust store that keeps the book in memory, counts the writes it receives and fails any of
// its three operations on demand.
class ScriptedTrustStore : public TrustStore {
 public:
  std::optional<TrustBook> stored;
  std::optional<TrustStoreError> load_error;
  std::optional<TrustStoreError> save_error;
  std::optional<TrustStoreError> clear_error;
  int saves = 0;
  int clears = 0;

  Result<std::optional<TrustBook>, TrustStoreError> load() override {
    if (load_error)
      return Err{*load_error};
    return stored;
  }
  Result<void, TrustStoreError> save(const TrustBook& book) override {
    ++saves;
    if (save_error)
      return Err{*save_error};
    stored = book;
    return {};
  }
  Result<void, TrustStoreError> clear() override {
    ++clears;
    if (clear_error)
      return Err{*clear_error};
    stored.reset();
    return {};
  }
};

// A fingerprint whose bytes are all `fill`.
inline PeerFingerprint fingerprint_of_byte(std::uint8_t fill) {
  PeerFingerprint fingerprint;
  fingerprint.bytes.fill(fill);
  return fingerprint;
}

}  // namespace tamrin
