#include "core/crypto/secret_bytes.hpp"

#include <openssl/crypto.h>

namespace tamrin {

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    other.bytes_ = {};
  }
  return *this;
}

void SecretBytes::wipe() {
  if (!bytes_.empty())
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

}  // namespace tamrin
