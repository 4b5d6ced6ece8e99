/*
 * Keeps credentials in an ordered map behind one mutex, so reads, writes and deletes never
 * overlap. Reads hand out a fresh SecretBytes copy instead of the stored one. Writes copy the
 * caller's span, which the base class wipes afterwards.
 */
#include "core/trust/memory_credential_vault.hpp"

namespace tamrin {

Result<std::optional<SecretBytes>, CredentialError> MemoryCredentialVault::read_credential(
    std::string_view target) {
  std::lock_guard lock(mutex_);
  auto found = blobs_.find(target);
  if (found == blobs_.end())
    return std::optional<SecretBytes>{};
  return std::optional<SecretBytes>{SecretBytes(found->second.view())};
}

Result<void, CredentialError> MemoryCredentialVault::delete_credential(std::string_view target) {
  std::lock_guard lock(mutex_);
  auto found = blobs_.find(target);
  if (found != blobs_.end())
    blobs_.erase(found);
  return {};
}

Result<void, CredentialError> MemoryCredentialVault::store_credential(
    std::string_view target, std::span<std::uint8_t> blob) {
  std::lock_guard lock(mutex_);
  blobs_.insert_or_assign(std::string(target), SecretBytes(ByteView(blob)));
  return {};
}

}  // namespace tamrin
