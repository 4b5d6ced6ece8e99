/*
 * Holds the book in an optional under a mutex; load returns a copy, empty until the first save or
 * after clear.
 */
#include "core/trust/memory_trust_store.hpp"

namespace tamrin {

Result<std::optional<TrustBook>, TrustStoreError> MemoryTrustStore::load() {
  std::lock_guard lock(mutex_);
  return book_;
}

Result<void, TrustStoreError> MemoryTrustStore::save(const TrustBook& book) {
  // refuse_saves_ is const, so it can be read before the lock is taken.
  if (refuse_saves_)
    return Err{TrustStoreError::store("save", -36)};
  std::lock_guard lock(mutex_);
  book_ = book;
  return {};
}

Result<void, TrustStoreError> MemoryTrustStore::clear() {
  std::lock_guard lock(mutex_);
  book_.reset();
  return {};
}

}  // namespace tamrin
