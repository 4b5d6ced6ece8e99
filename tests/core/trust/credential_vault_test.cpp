/*
 * Checks the credential vault contract on the in-memory vault and on the test vault that injects
 * faults. A missing credential reads as an empty optional, not an error, and deleting it succeeds.
 * A write replaces the earlier blob, and each target is independent. An empty blob counts as
 * stored. The size limit is checked before anything reaches the underlying store, and a refused
 * write keeps the old blob. The error texts are also pinned: the debug form shows the system code
 * in signed decimal, and the display form shows it as eight hex digits.
 */
#include "core/trust/credential_vault.hpp"

#include <gtest/gtest.h>

#include "core/trust/memory_credential_vault.hpp"
#include "tests/support/faulty_credential_vault.hpp"

namespace tamrin {
namespace {

// Returns a copy of the stored bytes. If the read fails or finds nothing, the EXPECTs record a
// failure and an empty vector is returned, so callers need not branch.
Bytes read_back(CredentialVault& vault, std::string_view target) {
  auto read = vault.read_credential(target);
  EXPECT_TRUE(read.ok());
  EXPECT_TRUE(read->has_value());
  if (!read.ok() || !read->has_value())
    return {};
  ByteView view = (*read)->view();
  return Bytes(view.begin(), view.end());
}

TEST(MemoryCredentialVault, NothingStoredIsNotAnError) {
  MemoryCredentialVault vault;
  auto read = vault.read_credential(kTrustBookTarget);
  ASSERT_TRUE(read.ok());
  EXPECT_FALSE(read->has_value());
  EXPECT_TRUE(vault.delete_credential(kTrustBookTarget).ok());
}

TEST(MemoryCredentialVault, WriteReplacesAndDeleteRemoves) {
  MemoryCredentialVault vault;
  ASSERT_TRUE(vault.write_credential(kTrustBookTarget, Bytes{1, 2, 3}).ok());
  ASSERT_TRUE(vault.write_credential(kTrustBookTarget, Bytes{4}).ok());
  // Writes to a second target, so the test can show that a write and a delete on one target leave
  // the other alone.
  ASSERT_TRUE(vault.write_credential(kLinkIdentityTarget, Bytes{}).ok());
  EXPECT_EQ(read_back(vault, kTrustBookTarget), Bytes{4});
  // An empty blob is a stored credential, not a missing one.
  EXPECT_EQ(read_back(vault, kLinkIdentityTarget), Bytes{});

  ASSERT_TRUE(vault.delete_credential(kTrustBookTarget).ok());
  auto read = vault.read_credential(kTrustBookTarget);
  ASSERT_TRUE(read.ok());
  EXPECT_FALSE(read->has_value());
  EXPECT_EQ(read_back(vault, kLinkIdentityTarget), Bytes{});
}

// writes counts only the writes that got past the size check, so an unchanged count proves the
// oversized blob never reached the store.
TEST(CredentialVault, BlobSizeLimitIsCheckedBeforeTheStore) {
  FaultyCredentialVault vault;
  ASSERT_TRUE(vault.write_credential(kTrustBookTarget, Bytes{7}).ok());

  // One byte over the limit is refused. A blob of exactly kMaxCredentialBlob bytes is accepted
  // further down, so the limit is inclusive.
  auto too_large = vault.write_credential(kTrustBookTarget, Bytes(kMaxCredentialBlob + 1, 0xAA));
  ASSERT_FALSE(too_large.ok());
  EXPECT_EQ(too_large.error(), CredentialError::too_large());
  EXPECT_EQ(vault.writes, 1);
  EXPECT_EQ(read_back(vault, kTrustBookTarget), Bytes{7});

  Bytes largest(kMaxCredentialBlob, 0xBB);
  ASSERT_TRUE(vault.write_credential(kTrustBookTarget, largest).ok());
  EXPECT_EQ(vault.writes, 2);
  EXPECT_EQ(read_back(vault, kTrustBookTarget), largest);
}

// Each case pairs an error with its debug and display text. Code 0 shows the display form pads to
// eight hex digits.
TEST(CredentialError, Texts) {
  struct Case {
    CredentialError error;
    const char* debug;
    const char* display;
  };
  const Case cases[] = {
      {CredentialError::system(static_cast<std::int32_t>(0x80070005u), "read"),
       "System(-2147024891, \"read\")", "credential read failed: 0x80070005"},
      {CredentialError::system(0, "delete"), "System(0, \"delete\")",
       "credential delete failed: 0x00000000"},
      {CredentialError::too_large(), "TooLarge", "credential larger than 2560 bytes"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(debug_text(c.error), c.debug);
    EXPECT_EQ(display_text(c.error), c.display);
  }
}

}  // namespace
}  // namespace tamrin
