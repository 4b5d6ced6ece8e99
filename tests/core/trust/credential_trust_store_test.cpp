/*
 * Checks the trust store that keeps a trust book as one credential in a vault. It checks four
 * things: the book is written as the exact serialized bytes and reads back equal, an absent
 * credential loads as no book, bytes that fail to parse load as an unreadable error, and each
 * vault failure is reported with the name of the operation that failed. The fixture builds the
 * store on a FaultyCredentialVault. Tests can write raw blobs into it, read the stored bytes
 * directly and set a failure code per operation.
 */
#include "core/trust/credential_trust_store.hpp"

#include <gtest/gtest.h>

#include "core/trust/trust_book_format.hpp"
#include "tests/support/faulty_credential_vault.hpp"
#include "tests/support/scripted_trust_store.hpp"

namespace tamrin {
namespace {

// Cast from the unsigned hex form, so the signed value is -2147024891, the number the display text
// below expects.
constexpr std::int32_t kAccessDenied = static_cast<std::int32_t>(0x80070005);

class CredentialTrustStoreTest : public ::testing::Test {
 protected:
  // A book with one enabled entry. Saving it produces a non-empty blob that can be compared byte
  // for byte.
  TrustBook book_of_one() {
    TrustBook book;
    EXPECT_EQ(book.add_or_replace({"Mina", fingerprint_of_byte(4), 0, TrustOrigin::Qr}),
              TrustBook::AddResult::Added);
    return book;
  }

  // Returns the raw bytes held under the trust book target, so tests check what is actually stored
  // rather than only what load returns.
  Bytes stored_blob() {
    auto blob = vault_.read_credential(kTrustBookTarget);
    EXPECT_TRUE(blob.ok() && blob->has_value());
    return Bytes((*blob)->view().begin(), (*blob)->view().end());
  }

  FaultyCredentialVault vault_;
  // Declared after vault_ because members are built in declaration order and the store is
  // constructed from the vault.
  CredentialTrustStore store_{vault_};
};

TEST_F(CredentialTrustStoreTest, NothingStoredLoadsAsNothing) {
  auto loaded = store_.load();
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(loaded->has_value());
}

TEST_F(CredentialTrustStoreTest, SavedBookIsStoredAsVersionTwoAndLoadsBack) {
  const TrustBook book = book_of_one();
  ASSERT_TRUE(store_.save(book).ok());
  // The stored credential is exactly the serializer's output, with nothing wrapped around it.
  EXPECT_EQ(stored_blob(), serialize_trust_book(book));
  auto loaded = store_.load();
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  EXPECT_EQ(**loaded, book);
}

TEST_F(CredentialTrustStoreTest, BlobThatIsNoBookIsUnreadable) {
  // Version 2 with a count of one, but only the origin byte of that entry follows. Parsing fails,
  // and load reports only the unreadable error, not the wire detail.
  ASSERT_TRUE(vault_.write_credential(kTrustBookTarget, Bytes{2, 1, 3}).ok());
  auto loaded = store_.load();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), TrustStoreError::unreadable());
  EXPECT_EQ(display_text(loaded.error()), "the stored trust book is unreadable");
}

// All three vault operations fail with the same code, so only the operation name in each error
// tells the operations apart.
TEST_F(CredentialTrustStoreTest, StoreFailuresNameTheOperation) {
  vault_.read_failure = kAccessDenied;
  vault_.write_failure = kAccessDenied;
  vault_.delete_failure = kAccessDenied;
  auto loaded = store_.load();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), TrustStoreError::store("read", kAccessDenied));
  auto saved = store_.save(book_of_one());
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), TrustStoreError::store("write", kAccessDenied));
  EXPECT_EQ(display_text(saved.error()), "trust store error -2147024891: write");
  auto cleared = store_.clear();
  ASSERT_FALSE(cleared.ok());
  EXPECT_EQ(cleared.error(), TrustStoreError::store("delete", kAccessDenied));
}

// The second clear deletes a credential that is already gone, and that must still succeed.
TEST_F(CredentialTrustStoreTest, ClearingTwiceSucceeds) {
  ASSERT_TRUE(store_.save(book_of_one()).ok());
  EXPECT_TRUE(store_.clear().ok());
  EXPECT_TRUE(store_.clear().ok());
  auto loaded = store_.load();
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(loaded->has_value());
}

}  // namespace
}  // namespace tamrin
