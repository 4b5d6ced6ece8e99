/*
 * Checks that build_certificate produces a self-signed DER certificate that OpenSSL parses in full
 * and verifies. It pins the certificate's shape: version 3, ECDSA with SHA-256, no extensions,
 * subject equal to issuer, fixed validity strings, a 16-byte positive serial and the signing key's
 * own public point. Names pass through the display-name cleaner first, and supplied serials follow
 * a size and sign rule. Results are read back both with the OpenSSL helpers here and with
 * read_peer_certificate, whose fingerprint must stay tied to the key across rebuilds.
 */
#include "core/crypto/certificate_builder.hpp"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "core/crypto/certificate_reader.hpp"

namespace tamrin {
namespace {

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// OpenSSL's own parser, which must take every byte of what we build.
X509Ptr parse_with_openssl(const Bytes& der) {
  const unsigned char* cursor = der.data();
  X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  // A cursor short of the end means d2i_X509 ignored bytes after the certificate, so this check
  // makes any trailing data fail the test.
  EXPECT_EQ(cursor, der.data() + der.size());
  return certificate;
}

std::string text_of(const ASN1_STRING* value) {
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                     static_cast<std::size_t>(ASN1_STRING_length(value)));
}

std::string common_name_of(const X509_NAME* name) {
  int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (index < 0)
    return {};
  X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
  // The builder is expected to write the common name as a UTF8String, not as another string type.
  EXPECT_EQ(ASN1_STRING_type(X509_NAME_ENTRY_get_data(entry)), V_ASN1_UTF8STRING);
  return text_of(X509_NAME_ENTRY_get_data(entry));
}

Bytes serial_of(X509* certificate) {
  BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr);
  // BN_num_bytes counts without leading zero bytes, so the result is the minimal magnitude; an
  // encoded 00 80 01 reads back as 80 01.
  Bytes out(static_cast<std::size_t>(BN_num_bytes(number)));
  BN_bn2bin(number, out.data());
  BN_free(number);
  return out;
}

class CertificateBuilderTest : public ::testing::Test {
 protected:
  // Each fixture gets a freshly generated key; the dereferences assume that generation and import
  // succeed.
  CertificateBuilderTest() : key_(std::move(*SigningKey::from_pkcs8(generate_pkcs8()->view()))) {}
  SigningKey key_;
};

TEST_F(CertificateBuilderTest, OpenSslAcceptsTheCertificateAndItsSignature) {
  auto der = build_certificate(key_, "Office PC");
  ASSERT_TRUE(der.ok()) << debug_text(der.error());
  X509Ptr certificate = parse_with_openssl(*der);
  ASSERT_TRUE(certificate);

  EXPECT_EQ(X509_verify(certificate.get(), X509_get0_pubkey(certificate.get())), 1);
  EXPECT_EQ(X509_get_version(certificate.get()), X509_VERSION_3);
  EXPECT_EQ(X509_get_signature_nid(certificate.get()), NID_ecdsa_with_SHA256);
  EXPECT_EQ(X509_get_ext_count(certificate.get()), 0);
  EXPECT_EQ(common_name_of(X509_get_subject_name(certificate.get())), "Office PC");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(certificate.get()),
                          X509_get_issuer_name(certificate.get())),
            0);
  EXPECT_EQ(text_of(X509_get0_notBefore(certificate.get())), "260101000000Z");
  EXPECT_EQ(text_of(X509_get0_notAfter(certificate.get())), "491231235959Z");

  Bytes serial = serial_of(certificate.get());
  ASSERT_EQ(serial.size(), 16u);
  // Masking with 0x81 checks two bits at once. The top bit clear keeps the INTEGER positive
  // without a pad byte, and the low bit set keeps the first byte non-zero, so the encoding stays
  // exactly 16 bytes.
  EXPECT_EQ(serial[0] & 0x81, 0x01);

  unsigned char* point = nullptr;
  std::size_t point_size =
      EVP_PKEY_get1_encoded_public_key(X509_get0_pubkey(certificate.get()), &point);
  EXPECT_EQ(Bytes(point, point + point_size), key_.public_key());
  OPENSSL_free(point);
}

// The name goes through the display-name cleaner before it is written.
TEST_F(CertificateBuilderTest, NameIsCleanedAndMustNotCleanToNothing) {
  struct Case {
    const char* label;
    std::string name;
    std::string expected;  // empty: InvalidField("commonName")
  };
  // Cuts respect UTF-8 and clusters: 63 'a' plus a two-byte character is 65 bytes, so the whole
  // character goes and 63 bytes remain. 62 'a' plus a three-byte cluster is also 65 bytes, so the
  // cluster goes, leaving 62.
  const Case cases[] = {
      {"plain", "Studio Mac", "Studio Mac"},
      {"control removed",
       "Ab\x07"
       "c",
       "Abc"},
      {"cut at 64 bytes", std::string(70, 'x'), std::string(64, 'x')},
      {"multi-byte character not cut", std::string(63, 'a') + "\xC3\xA9", std::string(63, 'a')},
      {"cluster not cut", std::string(62, 'a') + "e\xCC\x81", std::string(62, 'a')},
      {"only control and format", "\x01\x1F\xE2\x80\x8B\xE2\x80\x8E", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto der = build_certificate(key_, c.name);
    if (c.expected.empty()) {
      ASSERT_FALSE(der.ok());
      EXPECT_EQ(der.error(), CertificateError::invalid_field("commonName"));
      continue;
    }
    ASSERT_TRUE(der.ok());
    X509Ptr certificate = parse_with_openssl(*der);
    ASSERT_TRUE(certificate);
    EXPECT_EQ(common_name_of(X509_get_subject_name(certificate.get())), c.expected);
    // The reader applies the same cleaning, so a built name reads back unchanged.
    EXPECT_EQ(read_peer_certificate(*der)->name, c.expected);
  }
}

TEST_F(CertificateBuilderTest, SerialRule) {
  std::set<Bytes> serials;
  for (int i = 0; i < 256; ++i) {
    // Over 256 draws, each serial must be 16 bytes with an odd first byte below 0x80, and no two
    // may repeat.
    Bytes serial = draw_serial();
    ASSERT_EQ(serial.size(), 16u);
    EXPECT_EQ(serial[0] & 0x01, 0x01);
    EXPECT_LT(serial[0], 0x80);
    serials.insert(serial);
  }
  EXPECT_EQ(serials.size(), 256u);

  struct Case {
    const char* label;
    Bytes serial;
    Bytes read_back;  // empty: InvalidField("serial")
  };
  // For supplied serials, none or 21 bytes is rejected and 20 bytes is the largest accepted.
  // Leading zero bytes are stripped. A set top bit gains a pad byte, so the value stays positive
  // and reads back as the same magnitude.
  const Case cases[] = {
      {"none", {}, {}},
      {"21 bytes", Bytes(21, 0x11), {}},
      {"20 bytes", Bytes(20, 0x11), Bytes(20, 0x11)},
      {"leading zeros dropped", {0x00, 0x00, 0x05}, {0x05}},
      {"top bit set stays positive", {0x80, 0x01}, {0x80, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // An empty name is reported only after the serial.
    auto checked_first = build_certificate(key_, "", c.serial);
    auto der = build_certificate(key_, "PC", c.serial);
    if (c.read_back.empty()) {
      EXPECT_EQ(checked_first.error(), CertificateError::invalid_field("serial"));
      EXPECT_EQ(der.error(), CertificateError::invalid_field("serial"));
      continue;
    }
    EXPECT_EQ(checked_first.error(), CertificateError::invalid_field("commonName"));
    ASSERT_TRUE(der.ok());
    X509Ptr certificate = parse_with_openssl(*der);
    ASSERT_TRUE(certificate);
    EXPECT_EQ(serial_of(certificate.get()), c.read_back);
    EXPECT_EQ(X509_verify(certificate.get(), X509_get0_pubkey(certificate.get())), 1);
  }
}

TEST_F(CertificateBuilderTest, RebuildingKeepsTheKeyAndChangesTheSerial) {
  auto first = build_certificate(key_, "PC");
  auto second = build_certificate(key_, "PC");
  ASSERT_TRUE(first.ok() && second.ok());
  X509Ptr a = parse_with_openssl(*first);
  X509Ptr b = parse_with_openssl(*second);
  // Each build draws a new serial but signs with the same key, so the fingerprint, which is
  // derived from the public point, stays equal.
  EXPECT_NE(serial_of(a.get()), serial_of(b.get()));
  EXPECT_EQ(read_peer_certificate(*first)->fingerprint,
            read_peer_certificate(*second)->fingerprint);
  EXPECT_EQ(read_peer_certificate(*first)->fingerprint, *fingerprint_of(key_.public_key()));
}

}  // namespace
}  // namespace tamrin
