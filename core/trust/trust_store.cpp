#include "core/trust/trust_store.hpp"

#include <fmt/format.h>

namespace tamrin {

std::string display_text(const TrustStoreError& error) {
  if (error.kind == TrustStoreError::Kind::Unreadable)
    return "the stored trust book is unreadable";
  return fmt::format("trust store error {}: {}", error.code, error.message);
}

std::string debug_text(const TrustStoreError& error) {
  if (error.kind == TrustStoreError::Kind::Unreadable)
    return "Unreadable";
  return fmt::format("Store {{ message: \"{}\", code: {} }}", error.message, error.code);
}

}  // namespace tamrin
