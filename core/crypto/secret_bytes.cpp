#include "core/crypto/secret_bytes.hpp"

#include <cstddef>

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
  // Stores through a volatile pointer are never dropped as dead, although the buffer is freed
  // right after. Written out here rather than taken from a crypto library, so that the Windows
  // layer can keep secrets without one.
  volatile std::uint8_t* bytes = bytes_.data();
  for (std::size_t i = 0; i < bytes_.size(); ++i)
    bytes[i] = 0;
}

}  // namespace tamrin
