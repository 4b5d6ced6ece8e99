/*
 * Exercises the signing key. generate_pkcs8 produces a private key document with a fixed layout,
 * which OpenSSL reads and writes back byte for byte. SigningKey::from_pkcs8 refuses documents that
 * are malformed, inconsistent or on another curve. sign and verify produce DER signatures that
 * verify only for the matching key and message, and OpenSSL also accepts them. Keys for the
 * signature tests come from new_key, which chains generation and parsing.
 */
#include "core/crypto/signing_key.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include "core/crypto/hash.hpp"
#include "tests/support/hex.hpp"
#include "tests/support/openssl_keys.hpp"

namespace tamrin {
namespace {

// Copies the secret's bytes into plain Bytes so the tests can slice, edit and compare them.
Bytes copy_of(const SecretBytes& secret) {
  return Bytes(secret.view().begin(), secret.view().end());
}

// Generates a document and parses it, reporting failures with EXPECT because gtest's ASSERT macros
// cannot be used in a function that returns a value.
SigningKey new_key() {
  auto document = generate_pkcs8();
  EXPECT_TRUE(document);
  auto key = SigningKey::from_pkcs8(document->view());
  EXPECT_TRUE(key);
  return std::move(*key);
}

TEST(Pkcs8, GeneratedDocumentHasTheFixedLayoutOpenSslAlsoWrites) {
  auto document = generate_pkcs8();
  ASSERT_TRUE(document);
  Bytes bytes = copy_of(*document);
  // The document length is fixed, so the checks below can use absolute offsets: a 36-byte header
  // and the six bytes at offsets 68 to 73. The last of those six is also the first byte of the
  // public key.
  ASSERT_EQ(bytes.size(), kPkcs8DocumentSize);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 36),
            from_hex("308187 020100 301306072A8648CE3D020106082A8648CE3D030107"
                     "046D 306B 020101 0420"));
  EXPECT_EQ(Bytes(bytes.begin() + 68, bytes.begin() + 74), from_hex("A14403420004"));

  // OpenSSL reads it as the same key and writes the very same document back.
  const unsigned char* cursor = bytes.data();
  // d2i_AutoPrivateKey advances the cursor it is given, so a separate cursor leaves bytes.data()
  // untouched for the comparisons that follow.
  EVP_PKEY* parsed = d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(bytes.size()));
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(openssl_pkcs8(parsed), bytes);
  EVP_PKEY_free(parsed);

  auto key = SigningKey::from_pkcs8(bytes);
  ASSERT_TRUE(key);
  // The public key sits at the tail of the document from offset 73, so public_key() must return
  // exactly that slice.
  EXPECT_EQ(key->public_key(), Bytes(bytes.begin() + 73, bytes.end()));
}

TEST(Pkcs8, UnusableDocumentsAreRefused) {
  Bytes good = copy_of(*generate_pkcs8());
  Bytes other = copy_of(*generate_pkcs8());

  Bytes trailing = good;
  trailing.push_back(0);
  Bytes mismatched = good;
  // Splices the public-key tail of a second generated document into the first, leaving a
  // well-formed document whose private and public halves disagree.
  std::copy(other.begin() + 73, other.end(), mismatched.begin() + 73);
  EVP_PKEY* p384 = openssl_key("P-384");
  Bytes p384_document = openssl_pkcs8(p384);
  EVP_PKEY_free(p384);
  // The ECPrivateKey alone, without the PKCS#8 wrapper.
  Bytes bare(good.begin() + 29, good.end());
  Bytes random = good;
  // Keeps the length of a good document but fills it with (i*37+11) mod 256, so only the content
  // is wrong, not the size.
  for (std::size_t i = 0; i < random.size(); ++i)
    random[i] = static_cast<std::uint8_t>(i * 37 + 11);

  struct Case {
    const char* name;
    Bytes document;
  };
  const Case cases[] = {
      {"empty", {}},
      {"truncated", Bytes(good.begin(), good.end() - 1)},
      {"trailing byte", trailing},
      {"public key of another key", mismatched},
      {"P-384 key", p384_document},
      {"bare ECPrivateKey", bare},
      {"arbitrary bytes", random},
  };
  // SCOPED_TRACE tags any failure with the case name, since the loop line alone cannot tell which
  // document was accepted.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(SigningKey::from_pkcs8(c.document).has_value());
  }
}

TEST(Signature, VerifiesOnlyUnderTheSigningKeyAndMessage) {
  SigningKey signer = new_key();
  SigningKey other = new_key();
  Bytes message = {'t', 'r', 'a', 'n', 's', 'c', 'r', 'i', 'p', 't'};
  auto signature = sign(signer, message);
  ASSERT_TRUE(signature);
  // The signature here is at most 72 bytes and starts with 0x30. Each refused case below changes
  // one thing from this accepted triple.
  EXPECT_LE(signature->size(), 72u);
  EXPECT_EQ((*signature)[0], 0x30);
  EXPECT_TRUE(verify(signer.public_key(), message, *signature));

  // Flipping the low bit of the last byte makes the smallest change to the message or the
  // signature; the compressed key is the first 33 bytes of the point with prefix 0x02.
  Bytes altered_message = message;
  altered_message.back() ^= 1;
  Bytes altered_signature = *signature;
  altered_signature[altered_signature.size() - 1] ^= 1;
  Bytes trailing = *signature;
  trailing.push_back(0);
  Bytes signer_key = signer.public_key();
  Bytes compressed_key(signer_key.begin(), signer_key.begin() + 33);
  compressed_key[0] = 0x02;

  struct Case {
    const char* name;
    Bytes public_key;
    Bytes message;
    Bytes signature;
  };
  const Case refused[] = {
      {"other key", other.public_key(), message, *signature},
      {"altered message", signer.public_key(), altered_message, *signature},
      {"altered signature", signer.public_key(), message, altered_signature},
      {"byte after the DER signature", signer.public_key(), message, trailing},
      {"empty signature", signer.public_key(), message, {}},
      {"compressed key", compressed_key, message, *signature},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(verify(c.public_key, c.message, c.signature));
  }
}

// OpenSSL, handed only the public key, accepts our signatures.
TEST(Signature, OpenSslAcceptsOurSignatures) {
  SigningKey signer = new_key();
  Bytes message(300, 0x5A);
  auto signature = sign(signer, message);
  ASSERT_TRUE(signature);

  // Builds a SubjectPublicKeyInfo by appending the raw point to a fixed prefix, so OpenSSL sees
  // the key just as a holder of public_key() alone would.
  Bytes spki = from_hex("3059301306072A8648CE3D020106082A8648CE3D030107034200");
  Bytes point = signer.public_key();
  spki.insert(spki.end(), point.begin(), point.end());
  const unsigned char* cursor = spki.data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &cursor, static_cast<long>(spki.size()));
  ASSERT_NE(key, nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // EVP_DigestVerify hashes the whole 300-byte message with SHA-256 itself and returns 1 only when
  // the signature checks out.
  ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key), 1);
  EXPECT_EQ(
      EVP_DigestVerify(ctx, signature->data(), signature->size(), message.data(), message.size()),
      1);
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
}

}  // namespace
}  // namespace tamrin
