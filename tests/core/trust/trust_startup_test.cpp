/*
 * Checks how startup opens the trust state when the stored book may be missing or broken. A book
 * that loads is used as it is, with no warning and no clear. If loading fails, startup records a
 * warning naming the load error, clears the store and opens it again. The result is an empty state
 * or the error from the clear or from the second open. The ScriptedTrustStore cases script load
 * and clear errors and count clears. The CredentialTrustStore case shows a blob that does not
 * parse being deleted from the vault.
 */
#include "core/trust/trust_startup.hpp"

#include <gtest/gtest.h>

#include "core/trust/credential_trust_store.hpp"
#include "tests/support/faulty_credential_vault.hpp"
#include "tests/support/scripted_trust_store.hpp"

namespace tamrin {
namespace {

TEST(TrustStartup, StoredBookIsUsedAsItIs) {
  auto store = std::make_shared<ScriptedTrustStore>();
  store->stored = TrustBook{};
  ASSERT_EQ(store->stored->add_or_replace({"a", fingerprint_of_byte(1), 0, TrustOrigin::Code}),
            TrustBook::AddResult::Added);
  TrustStartup startup = open_trust_state_or_start_empty(store);
  // No warning, and clears stays at zero, so a good book is never cleared.
  EXPECT_FALSE(startup.warning.has_value());
  ASSERT_TRUE(startup.state.ok());
  EXPECT_TRUE(startup.state->is_trusted(fingerprint_of_byte(1)));
  EXPECT_EQ(store->clears, 0);
}

TEST(TrustStartup, UnreadableStoredBookIsDeletedAndTheStartGoesOnWithNone) {
  FaultyCredentialVault vault;
  // A book holding a name with a control character.
  Bytes blob{2, 1, 3, 0};
  // Version 2, one entry, origin 3 and flags 0 are followed by a fingerprint of 32 bytes of 0xAB.
  blob.insert(blob.end(), 32, 0xAB);
  // A two-byte name whose second byte, 0x07, is a control character, so the label check fails.
  blob.insert(blob.end(), {2, 'a', 0x07});
  ASSERT_TRUE(vault.write_credential(kTrustBookTarget, blob).ok());

  TrustStartup startup =
      open_trust_state_or_start_empty(std::make_shared<CredentialTrustStore>(vault));
  // The warning embeds the display text of the unreadable error.
  EXPECT_EQ(startup.warning,
            "paired iPads unreadable (the stored trust book is unreadable); starting with none");
  ASSERT_TRUE(startup.state.ok());
  EXPECT_TRUE(startup.state->book().entries().empty());
  // The broken blob is gone from the vault, so the next start will not trip over it again.
  auto left = vault.read_credential(kTrustBookTarget);
  ASSERT_TRUE(left.ok());
  EXPECT_FALSE(left->has_value());
}

TEST(TrustStartup, UnreachableStoreThatCannotBeClearedEndsTheStart) {
  auto store = std::make_shared<ScriptedTrustStore>();
  // The load error goes into the warning, but the state carries the clear error, because a store
  // that cannot be cleared ends the start.
  store->load_error = TrustStoreError::store("read", 5);
  store->clear_error = TrustStoreError::store("delete", 5);
  TrustStartup startup = open_trust_state_or_start_empty(store);
  EXPECT_EQ(startup.warning,
            "paired iPads unreadable (trust store error 5: read); starting with none");
  ASSERT_FALSE(startup.state.ok());
  EXPECT_EQ(startup.state.error(), TrustStoreError::store("delete", 5));
}

TEST(TrustStartup, SecondOpenFailingEndsTheStart) {
  auto store = std::make_shared<ScriptedTrustStore>();
  // The scripted load error stays set, so the open after the clear fails too.
  store->load_error = TrustStoreError::store("read", 5);
  TrustStartup startup = open_trust_state_or_start_empty(store);
  // Exactly one clear, so startup does not keep retrying.
  EXPECT_EQ(store->clears, 1);
  ASSERT_FALSE(startup.state.ok());
  EXPECT_EQ(startup.state.error(), TrustStoreError::store("read", 5));
}

}  // namespace
}  // namespace tamrin
