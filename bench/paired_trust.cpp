/*
 * Builds a shared trust state over an in-memory store saved with one book entry, so the peer with
 * that fingerprint counts as paired.
 */
#include "bench/paired_trust.hpp"

#include "core/trust/memory_trust_store.hpp"
#include "core/trust/trust_state.hpp"

namespace tamrin::bench {

std::shared_ptr<SharedTrustState> trust_with(const PeerFingerprint& fingerprint) {
  auto store = std::make_shared<MemoryTrustStore>();
  TrustBook book;
  book.add_or_replace(TrustBookEntry{"Bench iPad", fingerprint});
  (void)store->save(book);
  return std::make_shared<SharedTrustState>(TrustState::open(store).value());
}

}  // namespace tamrin::bench
