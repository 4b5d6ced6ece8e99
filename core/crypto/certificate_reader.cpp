#include "core/crypto/certificate_reader.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "core/crypto/agreement.hpp"
#include "core/crypto/der.hpp"
#include "core/crypto/der_reader.hpp"
#include "core/wire/display_name.hpp"

namespace tamrin {
namespace {

using MaybeElement = std::optional<der::Element>;

// The next element, or nullopt at the end of what contains it; Malformed when it is broken.
Result<MaybeElement, CertificateError> next(der::Reader& reader) {
  if (reader.at_end())
    return MaybeElement{};
  MaybeElement element = reader.read();
  if (!element)
    return Err{CertificateError::malformed()};
  return element;
}

// The next element, which must be there and carry `tag`.
Result<der::Element, CertificateError> require(der::Reader& reader, std::uint8_t tag) {
  MaybeElement element = reader.read();
  if (!element || element->tag != tag)
    return Err{CertificateError::malformed()};
  return *element;
}

bool is_oid(const MaybeElement& element, ByteView oid) {
  return element && element->tag == der::kOid &&
         std::equal(element->content.begin(), element->content.end(), oid.begin(), oid.end());
}

bool is_name_string(std::uint8_t tag) {
  return tag == der::kUtf8String || tag == der::kPrintableString || tag == der::kIa5String;
}

// The 65-byte point of an id-ecPublicKey / prime256v1 subjectPublicKeyInfo. A well-formed key
// of any other kind is UnsupportedKey; broken DER inside it is Malformed.
Result<Bytes, CertificateError> subject_key(ByteView spki) {
  der::Reader reader(spki);
  auto algorithm = next(reader);
  if (!algorithm)
    return Err{algorithm.error()};
  auto key = next(reader);
  if (!key)
    return Err{key.error()};
  auto extra = next(reader);
  if (!extra)
    return Err{extra.error()};
  if (!*algorithm || (*algorithm)->tag != der::kSequence || !*key ||
      (*key)->tag != der::kBitString || *extra)
    return Err{CertificateError::unsupported_key()};

  der::Reader ids((*algorithm)->content);
  auto type = next(ids);
  if (!type)
    return Err{type.error()};
  auto curve = next(ids);
  if (!curve)
    return Err{curve.error()};
  auto more = next(ids);
  if (!more)
    return Err{more.error()};
  if (!is_oid(*type, der::kOidEcPublicKey) || !is_oid(*curve, der::kOidPrime256v1) || *more)
    return Err{CertificateError::unsupported_key()};

  ByteView bits = (*key)->content;
  if (bits.size() != 66 || bits[0] != 0x00 || bits[1] != 0x04)
    return Err{CertificateError::unsupported_key()};
  Bytes point(bits.begin() + 1, bits.end());
  if (!is_valid_public_key(point))
    return Err{CertificateError::unsupported_key()};
  return point;
}

// The first commonName of a string type in the subject, cleaned; empty when there is none. A
// broken element ends the search rather than the read: the name is only for display.
std::string common_name(ByteView subject) {
  der::Reader names(subject);
  while (!names.at_end()) {
    MaybeElement rdn = names.read();
    if (!rdn || rdn->tag != der::kSet)
      return {};
    der::Reader attributes(rdn->content);
    while (!attributes.at_end()) {
      MaybeElement attribute = attributes.read();
      if (!attribute || attribute->tag != der::kSequence || attribute->content.size() < 2)
        return {};
      der::Reader fields(attribute->content);
      MaybeElement type = fields.read();
      MaybeElement value = fields.read();
      if (!type || !value)
        return {};
      if (is_oid(type, der::kOidCommonName) && is_name_string(value->tag)) {
        // Ill-formed UTF-8 becomes U+FFFD in the cleaner.
        std::string_view text(reinterpret_cast<const char*>(value->content.data()),
                              value->content.size());
        return clean_display_name(text, kDisplayNameLimit);
      }
    }
  }
  return {};
}

}  // namespace

Result<PeerCertificate, CertificateError> read_peer_certificate(ByteView der) {
  if (der.size() > kMaxPeerCertificateSize)
    return Err{CertificateError::too_large()};

  der::Reader whole(der);
  MaybeElement certificate = whole.read();
  if (!certificate || certificate->tag != der::kSequence || !whole.at_end())
    return Err{CertificateError::malformed()};

  der::Reader parts(certificate->content);
  auto tbs = require(parts, der::kSequence);
  if (!tbs)
    return Err{tbs.error()};

  der::Reader fields(tbs->content);
  if (fields.peek_tag() == der::kContext0 && !fields.read())
    return Err{CertificateError::malformed()};
  // serialNumber, then signature, issuer and validity, all skipped.
  static constexpr std::uint8_t kSkipped[] = {der::kInteger, der::kSequence, der::kSequence,
                                              der::kSequence};
  for (std::uint8_t tag : kSkipped) {
    auto skipped = require(fields, tag);
    if (!skipped)
      return Err{skipped.error()};
  }
  auto subject = require(fields, der::kSequence);
  if (!subject)
    return Err{subject.error()};
  auto spki = require(fields, der::kSequence);
  if (!spki)
    return Err{spki.error()};

  auto public_key = subject_key(spki->content);
  if (!public_key)
    return Err{public_key.error()};
  // Cannot fail: the key was checked to be 65 bytes starting with 0x04.
  PeerFingerprint fingerprint = *fingerprint_of(*public_key);
  return PeerCertificate{common_name(subject->content), std::move(*public_key), fingerprint};
}

}  // namespace tamrin
