/*
 * Writes the connector's self-signed X.509 certificate in DER. to_be_signed assembles the body
 * from the key, the serial and the cleaned name. build_certificate first checks each input and
 * names the failing field, then signs the body with the same key and wraps body, algorithm and
 * signature in the outer SEQUENCE.
 */
#include "core/crypto/certificate_builder.hpp"

#include <string>

#include "core/crypto/der.hpp"
#include "core/crypto/der_writer.hpp"
#include "core/crypto/p256.hpp"
#include "core/crypto/random.hpp"
#include "core/wire/display_name.hpp"

namespace tamrin {
namespace {

constexpr std::size_t kSerialSize = 16;
constexpr std::size_t kMaxSerialSize = 20;
// The cap on the signature's length; an empty or longer signature is refused as field "signature".
constexpr std::size_t kMaxSignatureSize = 80;
// Fixed so that every start presents the same dates; trust rests on the key alone.
constexpr std::string_view kNotBefore = "260101000000Z";
constexpr std::string_view kNotAfter = "491231235959Z";

// Writes the text's bytes unchanged under the given tag.
Bytes ascii_element(std::uint8_t tag, std::string_view text) {
  return der::element(tag, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

Bytes signature_algorithm() {
  return der::constructed(der::kSequence, {der::element(der::kOid, der::kOidEcdsaWithSha256)});
}

// A Name with a single RDN holding only commonName; to_be_signed uses it as both issuer and
// subject.
Bytes common_name(std::string_view name) {
  Bytes attribute = der::constructed(der::kSequence, {der::element(der::kOid, der::kOidCommonName),
                                                      ascii_element(der::kUtf8String, name)});
  return der::constructed(der::kSequence, {der::constructed(der::kSet, {attribute})});
}

Bytes to_be_signed(ByteView public_key, ByteView serial, std::string_view name) {
  // Version value 2 in the explicit [0] field marks an X.509 v3 certificate.
  static constexpr std::uint8_t kVersion3[] = {2};
  Bytes subject = common_name(name);
  Bytes algorithm =
      der::constructed(der::kSequence, {der::element(der::kOid, der::kOidEcPublicKey),
                                        der::element(der::kOid, der::kOidPrime256v1)});
  return der::constructed(
      der::kSequence,
      {
          der::constructed(der::kContext0, {der::unsigned_integer(kVersion3)}),
          der::unsigned_integer(serial),
          signature_algorithm(),
          subject,
          der::constructed(der::kSequence, {ascii_element(der::kUtcTime, kNotBefore),
                                            ascii_element(der::kUtcTime, kNotAfter)}),
          subject,
          der::constructed(der::kSequence, {algorithm, der::bit_string(public_key)}),
      });
}

}  // namespace

Bytes draw_serial() {
  Bytes serial = random_bytes(kSerialSize);
  // Clearing the top bit keeps the INTEGER positive, and setting the low bit keeps the byte
  // nonzero, so DER needs no padding byte: 0xFF becomes 0x7F and 0x00 becomes 0x01.
  serial[0] = static_cast<std::uint8_t>((serial[0] & 0x7E) | 0x01);
  return serial;
}

Result<Bytes, CertificateError> build_certificate(const SigningKey& key, std::string_view name) {
  return build_certificate(key, name, draw_serial());
}

Result<Bytes, CertificateError> build_certificate(const SigningKey& key, std::string_view name,
                                                  ByteView serial) {
  Bytes public_key = key.public_key();
  if (!has_uncompressed_form(public_key))
    return Err{CertificateError::invalid_field("publicKey")};
  if (serial.empty() || serial.size() > kMaxSerialSize)
    return Err{CertificateError::invalid_field("serial")};
  std::string cleaned = clean_display_name(name, kDisplayNameLimit);
  // A name that cleans to nothing is refused as field "commonName".
  if (cleaned.empty())
    return Err{CertificateError::invalid_field("commonName")};

  Bytes tbs = to_be_signed(public_key, serial, cleaned);
  auto signature = sign(key, tbs);
  if (!signature)
    return Err{CertificateError::key()};
  if (signature->empty() || signature->size() > kMaxSignatureSize)
    return Err{CertificateError::invalid_field("signature")};
  // The signature algorithm appears again after the body, matching the one inside it.
  return der::constructed(der::kSequence,
                          {tbs, signature_algorithm(), der::bit_string(*signature)});
}

}  // namespace tamrin
