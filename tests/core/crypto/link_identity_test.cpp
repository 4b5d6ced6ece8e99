/*
 * Tests load_or_create_identity against a vault whose reads and writes can be made to fail and
 * whose write count is recorded. A first start generates a PKCS#8 key, stores it once and builds a
 * certificate. Later starts reuse the stored key with a fresh certificate under the current name,
 * and a stored blob that is not a usable P-256 document is replaced. A read failure, a write
 * failure or an unusable name ends in an error and leaves a stored key unchanged. fresh_identity
 * makes a new key on each call without any vault.
 */
#include "core/crypto/link_identity.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/crypto/certificate_reader.hpp"
#include "tests/support/faulty_credential_vault.hpp"
#include "tests/support/openssl_keys.hpp"

namespace tamrin {
namespace {

// The signed 32-bit reading of 0x80070005, which debug text prints as -2147024891 and display text
// prints in hex.
constexpr std::int32_t kAccessDenied = static_cast<std::int32_t>(0x80070005u);

Bytes copy_of(const SecretBytes& secret) {
  return Bytes(secret.view().begin(), secret.view().end());
}

class LinkIdentityTest : public ::testing::Test {
 protected:
  // The blob stored under the identity target, or nullopt.
  std::optional<Bytes> stored() {
    // Calls the MemoryCredentialVault version directly rather than the faulty vault's own read, so
    // the test can inspect storage while read_failure is set.
    auto read = vault_.MemoryCredentialVault::read_credential(kLinkIdentityTarget);
    if (!read.ok() || !read->has_value())
      return std::nullopt;
    return copy_of(**read);
  }

  void store(const Bytes& blob) {
    ASSERT_TRUE(vault_.write_credential(kLinkIdentityTarget, blob).ok());
    // Resets the counter so that later checks count only writes made by the code under test.
    vault_.writes = 0;
  }

  FaultyCredentialVault vault_;
};

TEST_F(LinkIdentityTest, FirstStartCreatesAndStoresTheKey) {
  auto identity = load_or_create_identity(vault_, "Office PC");
  ASSERT_TRUE(identity.ok()) << debug_text(identity.error());
  EXPECT_EQ(identity->pkcs8.size(), kPkcs8DocumentSize);
  EXPECT_EQ(stored(), copy_of(identity->pkcs8));
  EXPECT_EQ(vault_.writes, 1);
  EXPECT_EQ(identity->name, "Office PC");
  EXPECT_EQ(identity->fingerprint, *fingerprint_of(identity->key_pair.public_key()));

  auto certificate = read_peer_certificate(identity->certificate);
  ASSERT_TRUE(certificate.ok());
  EXPECT_EQ(certificate->name, "Office PC");
  EXPECT_EQ(certificate->fingerprint, identity->fingerprint);
}

TEST_F(LinkIdentityTest, LaterStartsKeepTheKeyWithANewCertificate) {
  auto first = load_or_create_identity(vault_, "Office PC");
  auto second = load_or_create_identity(vault_, "Renamed PC");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(vault_.writes, 1);
  EXPECT_EQ(second->fingerprint, first->fingerprint);
  // Same key but a new certificate, since each build draws a fresh serial and takes the new name.
  EXPECT_NE(second->certificate, first->certificate);
  EXPECT_EQ(second->name, "Renamed PC");
  EXPECT_EQ(read_peer_certificate(second->certificate)->name, "Renamed PC");
}

TEST_F(LinkIdentityTest, UnusableBlobIsReplaced) {
  auto original = load_or_create_identity(vault_, "PC");
  ASSERT_TRUE(original.ok());
  Bytes good = copy_of(original->pkcs8);
  Bytes trailing = good;
  trailing.push_back(0);
  // Deterministic filler of the right length: byte i is (i * 101 + 7) mod 256, so a length check
  // alone cannot catch it.
  Bytes random(kPkcs8DocumentSize);
  for (std::size_t i = 0; i < random.size(); ++i)
    random[i] = static_cast<std::uint8_t>(i * 101 + 7);
  EVP_PKEY* p384 = openssl_key("P-384");
  Bytes p384_document = openssl_pkcs8(p384);
  EVP_PKEY_free(p384);

  struct Case {
    const char* label;
    Bytes blob;
  };
  const Case cases[] = {
      {"random bytes", random},
      {"empty", {}},
      {"trailing byte", trailing},
      {"P-384 key", p384_document},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    store(c.blob);
    auto identity = load_or_create_identity(vault_, "PC");
    ASSERT_TRUE(identity.ok()) << debug_text(identity.error());
    // Each case makes exactly one write, and the fingerprint differs from the original key, so the
    // blob was replaced with a new key rather than repaired.
    EXPECT_EQ(vault_.writes, 1);
    EXPECT_EQ(stored(), copy_of(identity->pkcs8));
    EXPECT_NE(identity->fingerprint, original->fingerprint);
  }
}

// A store that cannot be read now may hold a good key; it must never be replaced.
TEST_F(LinkIdentityTest, ReadFailureKeepsTheStoredKey) {
  auto original = load_or_create_identity(vault_, "PC");
  ASSERT_TRUE(original.ok());
  vault_.writes = 0;
  vault_.read_failure = kAccessDenied;

  auto identity = load_or_create_identity(vault_, "PC");
  ASSERT_FALSE(identity.ok());
  // The vault's code and the operation name are passed through inside a store error.
  EXPECT_EQ(identity.error(), IdentityError::store(CredentialError::system(kAccessDenied, "read")));
  EXPECT_EQ(debug_text(identity.error()), "Store(System(-2147024891, \"read\"))");
  EXPECT_EQ(vault_.writes, 0);
  EXPECT_EQ(stored(), copy_of(original->pkcs8));
}

TEST_F(LinkIdentityTest, WriteFailureGivesNoIdentity) {
  vault_.write_failure = kAccessDenied;
  auto identity = load_or_create_identity(vault_, "PC");
  ASSERT_FALSE(identity.ok());
  EXPECT_EQ(debug_text(identity.error()), "Store(System(-2147024891, \"write\"))");
  // When the write fails, no identity is returned and nothing is stored.
  EXPECT_EQ(stored(), std::nullopt);
}

// A name that cleans to nothing fails the certificate, and a stored key is left alone.
TEST_F(LinkIdentityTest, UnusableNameFailsWithoutTouchingTheStore) {
  const std::string unusable = "\x07\xE2\x80\x8B";
  auto none_stored = load_or_create_identity(vault_, unusable);
  ASSERT_FALSE(none_stored.ok());
  // With no stored key, the certificate failure comes before any write, so no key is saved.
  EXPECT_EQ(debug_text(none_stored.error()), "Key(InvalidField(\"commonName\"))");
  EXPECT_EQ(vault_.writes, 0);

  auto original = load_or_create_identity(vault_, "PC");
  ASSERT_TRUE(original.ok());
  vault_.writes = 0;
  auto with_stored = load_or_create_identity(vault_, unusable);
  ASSERT_FALSE(with_stored.ok());
  // A stored key is loaded, but the bad name still fails as a key error that wraps the certificate
  // error.
  EXPECT_EQ(with_stored.error(), IdentityError::key(CertificateError::invalid_field("commonName")));
  EXPECT_EQ(vault_.writes, 0);
  EXPECT_EQ(stored(), copy_of(original->pkcs8));
}

TEST(FreshIdentity, NewKeyEveryTime) {
  auto a = fresh_identity("Vellamo Test");
  auto b = fresh_identity("Vellamo Test");
  ASSERT_TRUE(a.ok() && b.ok());
  // No vault is involved, so each call draws a new key.
  EXPECT_NE(a->fingerprint, b->fingerprint);
  EXPECT_EQ(a->pkcs8.size(), kPkcs8DocumentSize);
  EXPECT_EQ(read_peer_certificate(a->certificate)->fingerprint, a->fingerprint);
  EXPECT_EQ(debug_text(fresh_identity("").error()), "Key(InvalidField(\"commonName\"))");
}

TEST(IdentityError, DisplayText) {
  EXPECT_EQ(display_text(IdentityError::key(CertificateError::invalid_field("commonName"))),
            "key: invalid certificate field commonName");
  EXPECT_EQ(display_text(IdentityError::store(CredentialError::system(kAccessDenied, "read"))),
            "credential store: credential read failed: 0x80070005");
}

}  // namespace
}  // namespace tamrin
