/*
 * Moves the trust book between the vault and memory under one target name: load reads and parses
 * the blob, save serializes and writes it, and clear deletes it. Vault failures become store
 * errors carrying the operation name and platform code. A stored blob that fails to parse is
 * reported as unreadable.
 */
#include "core/trust/credential_trust_store.hpp"

#include "core/pairing/secret32.hpp"
#include "core/trust/trust_book_format.hpp"

namespace tamrin {

namespace {

// TooLarge carries no platform code, so it maps to a fixed message with code 0.
TrustStoreError from_credential_error(const CredentialError& error) {
  if (error.kind == CredentialError::Kind::TooLarge)
    return TrustStoreError::store("trust book too large", 0);
  return TrustStoreError::store(std::string(error.operation), error.code);
}

}  // namespace

Result<std::optional<TrustBook>, TrustStoreError> CredentialTrustStore::load() {
  auto blob = vault_.read_credential(kTrustBookTarget);
  if (!blob)
    return Err{from_credential_error(blob.error())};
  // Nothing stored is not an error and yields an empty optional; a stored but empty blob still
  // goes to the parser.
  if (!blob->has_value())
    return std::optional<TrustBook>{};
  auto book = parse_trust_book((*blob)->view());
  if (!book)
    return Err{TrustStoreError::unreadable()};
  return std::optional<TrustBook>{std::move(*book)};
}

Result<void, TrustStoreError> CredentialTrustStore::save(const TrustBook& book) {
  Bytes blob = serialize_trust_book(book);
  auto written = vault_.write_credential(kTrustBookTarget, blob);
  // Everything handed towards the credential store is zeroed before it is released.
  wipe(blob);
  if (!written)
    return Err{from_credential_error(written.error())};
  return {};
}

Result<void, TrustStoreError> CredentialTrustStore::clear() {
  auto deleted = vault_.delete_credential(kTrustBookTarget);
  if (!deleted)
    return Err{from_credential_error(deleted.error())};
  return {};
}

}  // namespace tamrin
