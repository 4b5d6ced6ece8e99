#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/trust/trust_book.hpp"

namespace tamrin {

struct TrustStoreError {
  enum class Kind : std::uint8_t {
    // The store could not be reached; `message` says which operation, `code` the platform error.
    Store,
    // A stored blob exists but is not a valid book.
    Unreadable,
  };

  Kind kind = Kind::Store;
  std::string message;
  std::int32_t code = 0;

  static TrustStoreError store(std::string message, std::int32_t code) {
    return {Kind::Store, std::move(message), code};
  }
  static TrustStoreError unreadable() { return {Kind::Unreadable, {}, 0}; }

  friend bool operator==(const TrustStoreError&, const TrustStoreError&) = default;
};

// "the stored trust book is unreadable", "trust store error -2147024891: write".
std::string display_text(const TrustStoreError& error);
// "Unreadable", "Store { message: \"write\", code: -2147024891 }".
std::string debug_text(const TrustStoreError& error);

// Where the book is kept between runs. Every call runs under the trust-state lock, so a save
// that returns has made the stored copy agree with memory.
class TrustStore {
 public:
  virtual ~TrustStore() = default;

  // nullopt when nothing is stored.
  virtual Result<std::optional<TrustBook>, TrustStoreError> load() = 0;
  // Replaces the stored book whole.
  virtual Result<void, TrustStoreError> save(const TrustBook& book) = 0;
  // Succeeds also when nothing was stored.
  virtual Result<void, TrustStoreError> clear() = 0;
};

}  // namespace tamrin
