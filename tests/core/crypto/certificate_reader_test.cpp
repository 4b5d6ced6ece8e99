/*
 * Tests read_peer_certificate on certificates assembled byte by byte with the DER writer, so each
 * case changes exactly one field of an otherwise valid shape. The reader returns the subject's
 * common name, the raw P-256 point and its fingerprint. It enforces a 4096-byte ceiling, rejects
 * structural DER faults as malformed and rejects keys that are not one well-formed P-256 point as
 * unsupported. A missing or unreadable common name only yields an empty name. Further tests feed
 * it a certificate produced by OpenSSL and pin the debug and display texts of every error.
 */
#include "core/crypto/certificate_reader.hpp"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/crypto/agreement.hpp"
#include "core/crypto/der.hpp"
#include "core/crypto/der_writer.hpp"
#include "tests/support/hex.hpp"
#include "tests/support/openssl_keys.hpp"
#include "tests/support/p256_points.hpp"

namespace tamrin {
namespace {

// Wraps text bytes as a primitive element with the given string tag without checking the encoding,
// so tests can place arbitrary bytes in a name.
Bytes text_element(std::uint8_t tag, std::string_view text) {
  return der::element(tag, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// SET { SEQUENCE { OID, value } }
Bytes rdn(ByteView oid, std::uint8_t tag, std::string_view value) {
  return der::constructed(
      der::kSet,
      {der::constructed(der::kSequence, {der::element(der::kOid, oid), text_element(tag, value)})});
}

// Concatenates already-encoded RDNs inside one SEQUENCE; an empty list gives an empty subject.
Bytes name(const std::vector<Bytes>& rdns) {
  Bytes content;
  for (const Bytes& one : rdns)
    content.insert(content.end(), one.begin(), one.end());
  return der::element(der::kSequence, content);
}

// The bit string content passed in must already start with its unused-bits count byte, which lets
// tests set that count to something other than zero.
Bytes ec_spki(ByteView curve_oid, ByteView bits_with_unused_count) {
  return der::constructed(
      der::kSequence,
      {der::constructed(der::kSequence, {der::element(der::kOid, der::kOidEcPublicKey),
                                         der::element(der::kOid, curve_oid)}),
       der::element(der::kBitString, bits_with_unused_count)});
}

Bytes p256_spki(ByteView point) {
  // A leading 0x00 declares no unused bits; the reader refuses a count of 1, as the unused-bits
  // case below shows.
  Bytes bits = {0x00};
  bits.insert(bits.end(), point.begin(), point.end());
  return ec_spki(der::kOidPrime256v1, bits);
}

// 2.5.4.10 organizationName, 2.5.4.6 countryName
constexpr std::uint8_t kOidOrganization[] = {0x55, 0x04, 0x0A};
constexpr std::uint8_t kOidCountry[] = {0x55, 0x04, 0x06};

// A certificate assembled field by field, so each case can break exactly one thing. The reader
// does not check signatures, so a fixed fake one will do.
struct Shape {
  // Turning this off drops the explicit [0] version element entirely, and the reader must still
  // accept the result.
  bool version = true;
  Bytes serial = der::unsigned_integer(from_hex("01"));
  // subject and spki are filled by the fixture. after_spki and trailing stay empty unless a case
  // adds bytes after the key or after the whole certificate.
  Bytes subject;
  Bytes spki;
  Bytes after_spki;
  Bytes trailing;

  Bytes build() const {
    Bytes algorithm =
        der::constructed(der::kSequence, {der::element(der::kOid, der::kOidEcdsaWithSha256)});
    Bytes validity =
        der::constructed(der::kSequence, {text_element(der::kUtcTime, "260101000000Z"),
                                          text_element(der::kUtcTime, "491231235959Z")});
    Bytes issuer = name({rdn(der::kOidCommonName, der::kUtf8String, "issuer")});
    Bytes tbs_content;
    // Parts are laid out in TBS order; an empty Bytes contributes nothing, which is how a case
    // removes the version or the key.
    for (const Bytes& part :
         {version ? der::constructed(der::kContext0, {der::unsigned_integer(from_hex("02"))})
                  : Bytes{},
          serial, algorithm, issuer, validity, subject, spki, after_spki})
      tbs_content.insert(tbs_content.end(), part.begin(), part.end());
    // The same algorithm SEQUENCE appears inside and outside the TBS, and the signature is 70
    // filler bytes.
    Bytes out = der::constructed(der::kSequence, {der::element(der::kSequence, tbs_content),
                                                  algorithm, der::bit_string(Bytes(70, 0x33))});
    out.insert(out.end(), trailing.begin(), trailing.end());
    return out;
  }
};

class CertificateReaderTest : public ::testing::Test {
 protected:
  // The generated key is used only for its public point; the dereference assumes that generation
  // succeeds.
  CertificateReaderTest() : point_(generate_agreement_key()->public_key) {
    good_.subject = name({rdn(der::kOidCommonName, der::kUtf8String, "Kitchen iPad")});
    good_.spki = p256_spki(point_);
  }

  Bytes point_;
  Shape good_;
};

TEST_F(CertificateReaderTest, ReadsNameKeyAndFingerprint) {
  auto certificate = read_peer_certificate(good_.build());
  ASSERT_TRUE(certificate.ok()) << debug_text(certificate.error());
  EXPECT_EQ(certificate->name, "Kitchen iPad");
  EXPECT_EQ(certificate->public_key, point_);
  EXPECT_EQ(certificate->fingerprint, *fingerprint_of(point_));
}

TEST_F(CertificateReaderTest, SizeLimitIsExact) {
  // Grow an ignored element after the key until the whole is exactly 4096 bytes (the length
  // headers grow along with it, hence the second step).
  Shape padded = good_;
  auto pad_to = [&](std::size_t target) {
    // The first guess counts the new element's own four header bytes: the tag, 0x82 and two length
    // bytes.
    std::size_t pad = target - good_.build().size() - 4;
    padded.after_spki = der::element(0xA3, Bytes(pad, 0));
    // The overshoot measured after the first build is exactly what the second build must drop from
    // the padding.
    pad -= padded.build().size() - target;
    padded.after_spki = der::element(0xA3, Bytes(pad, 0));
    return padded.build();
  };
  Bytes largest = pad_to(4096);
  ASSERT_EQ(largest.size(), 4096u);
  EXPECT_TRUE(read_peer_certificate(largest).ok());

  Bytes too_large = pad_to(4097);
  ASSERT_EQ(too_large.size(), 4097u);
  // One byte over the limit fails with too_large rather than with a parse error, so the size check
  // is exact.
  EXPECT_EQ(read_peer_certificate(too_large).error(), CertificateError::too_large());
}

TEST_F(CertificateReaderTest, RefusesBrokenStructureAndUnusableKeys) {
  auto with = [this](auto change) {
    Shape shape = good_;
    change(shape);
    return shape.build();
  };
  Bytes good = good_.build();
  Bytes truncated(good.begin(), good.end() - 1);
  Bytes as_set = good;
  as_set[0] = der::kSet;
  Bytes non_minimal_length = good;  // the outer length 0x82 0x01 0xNN rewritten as 0x83 0x00 ...
  non_minimal_length[1] = 0x83;

  // A real P-384 key gives a well-formed SPKI on another curve, which must be refused as an
  // unsupported key, not as malformed DER.
  EVP_PKEY* p384 = openssl_key("P-384");
  Bytes p384_spki = openssl_spki(p384);
  EVP_PKEY_free(p384);

  struct Case {
    const char* label;
    Bytes der;
    CertificateError expected;
  };
  // Structural faults in the outer DER or the TBS map to malformed, and so does a key SEQUENCE
  // whose own DER is broken. Anything else wrong with the key maps to unsupported_key.
  std::vector<Case> cases = {
      {"empty", {}, CertificateError::malformed()},
      {"trailing byte", with([](Shape& s) { s.trailing = {0x00}; }), CertificateError::malformed()},
      {"truncated", truncated, CertificateError::malformed()},
      {"outer SET", as_set, CertificateError::malformed()},
      {"three length bytes", non_minimal_length, CertificateError::malformed()},
      {"serial not an INTEGER", with([](Shape& s) { s.serial = der::element(der::kOid, {}); }),
       CertificateError::malformed()},
      {"no key", with([](Shape& s) { s.spki = {}; }), CertificateError::malformed()},
      {"broken DER inside the key",
       with([](Shape& s) { s.spki = der::element(der::kSequence, from_hex("3005 0600")); }),
       CertificateError::malformed()},
      {"P-384 key", with([&](Shape& s) { s.spki = p384_spki; }),
       CertificateError::unsupported_key()},
      {"unused bits in the key", with([&](Shape& s) {
         // An unused-bits count of 1 means the key bits are not a whole number of bytes.
         Bytes bits = {0x01};
         bits.insert(bits.end(), point_.begin(), point_.end());
         s.spki = ec_spki(der::kOidPrime256v1, bits);
       }),
       CertificateError::unsupported_key()},
      {"element after the key", with([&](Shape& s) {
         // Drops the outer SEQUENCE tag and its one-byte length (the SPKI content is under 128
         // bytes), appends an empty NULL element and rewraps, so the key SEQUENCE holds three
         // elements instead of two.
         Bytes spki_content = p256_spki(point_);
         spki_content.erase(spki_content.begin(), spki_content.begin() + 2);
         Bytes extra = der::element(0x05, {});
         spki_content.insert(spki_content.end(), extra.begin(), extra.end());
         s.spki = der::element(der::kSequence, spki_content);
       }),
       CertificateError::unsupported_key()},
      {"algorithm without curve", with([&](Shape& s) {
         // The algorithm SEQUENCE carries only the EC public key OID, with no curve parameter.
         Bytes bits = {0x00};
         bits.insert(bits.end(), point_.begin(), point_.end());
         s.spki = der::constructed(
             der::kSequence,
             {der::constructed(der::kSequence, {der::element(der::kOid, der::kOidEcPublicKey)}),
              der::element(der::kBitString, bits)});
       }),
       CertificateError::unsupported_key()},
  };
  // Every invalid point from the shared helper, placed in an otherwise correct P-256 SPKI, must be
  // refused as unsupported_key.
  for (const BadPoint& bad : bad_points_from(point_)) {
    Bytes bits = {0x00};
    bits.insert(bits.end(), bad.bytes.begin(), bad.bytes.end());
    cases.push_back({bad.name, with([&](Shape& s) { s.spki = ec_spki(der::kOidPrime256v1, bits); }),
                     CertificateError::unsupported_key()});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto certificate = read_peer_certificate(c.der);
    ASSERT_FALSE(certificate.ok());
    EXPECT_EQ(certificate.error(), c.expected) << debug_text(certificate.error());
  }
}

TEST_F(CertificateReaderTest, FindsTheFirstUsableCommonName) {
  // A SET holding a SEQUENCE whose only content is the single byte 0x05, too short to hold an
  // attribute type and value.
  Bytes broken_attribute = der::constructed(der::kSet, {der::element(der::kSequence, Bytes{0x05})});
  struct Case {
    const char* label;
    Bytes subject;
    std::string expected;
  };
  // The first common name in a UTF8String, PrintableString or IA5String is taken, while one in a
  // BMPString (tag 0x1E) is skipped. Invalid UTF-8 becomes U+FFFD. The cleaner drops control bytes
  // and cuts to 64 bytes: "Pad", escape, "[0m" and 80 'z' loses the escape, which leaves 6 bytes
  // plus 58 'z'. A short attribute ends the search, so the later name is never found.
  const Case cases[] = {
      {"no commonName", name({rdn(kOidOrganization, der::kUtf8String, "Org")}), ""},
      {"empty subject", name({}), ""},
      {"after other attributes",
       name({rdn(kOidCountry, der::kPrintableString, "US"),
             rdn(kOidOrganization, der::kUtf8String, "Org"),
             rdn(der::kOidCommonName, der::kUtf8String, "Tablet")}),
       "Tablet"},
      {"PrintableString", name({rdn(der::kOidCommonName, der::kPrintableString, "Tab 1")}),
       "Tab 1"},
      {"IA5String", name({rdn(der::kOidCommonName, der::kIa5String, "tab@home")}), "tab@home"},
      {"BMPString skipped",
       name({rdn(der::kOidCommonName, 0x1E, std::string("\0A", 2)),
             rdn(der::kOidCommonName, der::kUtf8String, "Second")}),
       "Second"},
      {"first of two",
       name({rdn(der::kOidCommonName, der::kUtf8String, "One"),
             rdn(der::kOidCommonName, der::kUtf8String, "Two")}),
       "One"},
      {"invalid UTF-8 replaced",
       name({rdn(der::kOidCommonName, der::kUtf8String,
                 "Pad\xFF"
                 "2")}),
       "Pad\xEF\xBF\xBD"
       "2"},
      {"cleaned",
       name({rdn(der::kOidCommonName, der::kUtf8String, "Pad\x1B[0m" + std::string(80, 'z'))}),
       "Pad[0m" + std::string(58, 'z')},
      {"short attribute ends the search",
       name({broken_attribute, rdn(der::kOidCommonName, der::kUtf8String, "Hidden")}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Shape shape = good_;
    shape.subject = c.subject;
    auto certificate = read_peer_certificate(shape.build());
    // Every case still reads successfully: a missing or unusable name is not an error, it only
    // leaves the name empty.
    ASSERT_TRUE(certificate.ok()) << debug_text(certificate.error());
    EXPECT_EQ(certificate->name, c.expected);
  }
}

TEST_F(CertificateReaderTest, VersionIsOptional) {
  Shape shape = good_;
  shape.version = false;
  auto certificate = read_peer_certificate(shape.build());
  ASSERT_TRUE(certificate.ok());
  EXPECT_EQ(certificate->name, "Kitchen iPad");
}

// A certificate as another TLS stack would make it: several subject attributes, extensions and
// a real signature, none of which the reader needs.
TEST(CertificateReader, ReadsACertificateMadeByOpenSsl) {
  EVP_PKEY* key = openssl_key("P-256");
  X509* certificate = X509_new();
  X509_set_version(certificate, X509_VERSION_3);
  // Serial, validity and names here are encoded by OpenSSL itself rather than by the local DER
  // writer.
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 0x1234);
  X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
  X509_NAME* subject = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(subject, "C", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("FI"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Maker"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Ilona's iPad"), -1, -1, 0);
  X509_set_issuer_name(certificate, subject);
  X509_set_pubkey(certificate, key);
  X509_EXTENSION* extension =
      X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "critical,CA:FALSE");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
  ASSERT_GT(X509_sign(certificate, key, EVP_sha256()), 0);

  // Given a null pointer, i2d_X509 allocates the DER buffer; it is copied out and freed with
  // OPENSSL_free.
  unsigned char* der = nullptr;
  int length = i2d_X509(certificate, &der);
  Bytes bytes(der, der + length);
  OPENSSL_free(der);
  unsigned char* point = nullptr;
  // The expected key is the point as OpenSSL encodes it, compared byte for byte with what the
  // reader returns.
  std::size_t point_size = EVP_PKEY_get1_encoded_public_key(key, &point);
  Bytes expected_key(point, point + point_size);
  OPENSSL_free(point);
  X509_free(certificate);
  EVP_PKEY_free(key);

  auto read = read_peer_certificate(bytes);
  ASSERT_TRUE(read.ok()) << debug_text(read.error());
  EXPECT_EQ(read->name, "Ilona's iPad");
  EXPECT_EQ(read->public_key, expected_key);
}

TEST(CertificateError, Texts) {
  struct Case {
    CertificateError error;
    const char* debug;
    const char* display;
  };
  // Debug texts name the variant, with its field where it has one; display texts are the readable
  // sentences.
  const Case cases[] = {
      {CertificateError::invalid_field("commonName"), "InvalidField(\"commonName\")",
       "invalid certificate field commonName"},
      {CertificateError::key(), "Key", "unusable signing key"},
      {CertificateError::malformed(), "Malformed", "malformed certificate"},
      {CertificateError::too_large(), "TooLarge", "certificate larger than 4096 bytes"},
      {CertificateError::unsupported_key(), "UnsupportedKey",
       "certificate key is not a P-256 point"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(debug_text(c.error), c.debug);
    EXPECT_EQ(display_text(c.error), c.display);
  }
}

}  // namespace
}  // namespace tamrin
