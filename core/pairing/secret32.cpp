#include "core/pairing/secret32.hpp"

#include <openssl/crypto.h>

#include <algorithm>

namespace tamrin {

void wipe(std::span<std::uint8_t> bytes) {
  if (!bytes.empty())
    OPENSSL_cleanse(bytes.data(), bytes.size());
}

Secret32::Secret32(std::array<std::uint8_t, 32>&& source) {
  bytes_ = source;
  wipe(source);
}

Secret32::Secret32(Bytes&& source) {
  if (source.size() == bytes_.size())
    std::copy(source.begin(), source.end(), bytes_.begin());
  wipe(source);
}

Secret32::Secret32(Secret32&& other) noexcept : bytes_(other.bytes_) {
  wipe(other.bytes_);
}

Secret32& Secret32::operator=(Secret32&& other) noexcept {
  if (this != &other) {
    bytes_ = other.bytes_;
    wipe(other.bytes_);
  }
  return *this;
}

Secret32::~Secret32() {
  wipe(bytes_);
}

}  // namespace tamrin
