#pragma once

#include <mutex>
#include <optional>

#include "core/trust/trust_store.hpp"

namespace tamrin {

// The headless runner's store: the book lives only as long as the process.
class MemoryTrustStore : public TrustStore {
 public:
  // A store that refuses every save lets a tester see how a failed write is handled.
  explicit MemoryTrustStore(bool refuse_saves = false) : refuse_saves_(refuse_saves) {}

  Result<std::optional<TrustBook>, TrustStoreError> load() override;
  Result<void, TrustStoreError> save(const TrustBook& book) override;
  Result<void, TrustStoreError> clear() override;

 private:
  std::mutex mutex_;
  const bool refuse_saves_;
  std::optional<TrustBook> book_;
};

}  // namespace tamrin
