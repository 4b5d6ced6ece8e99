#pragma once

#include <cstddef>
#include <string>

#include "core/bytes.hpp"
#include "core/crypto/certificate_error.hpp"
#include "core/crypto/peer_fingerprint.hpp"
#include "core/result.hpp"

namespace tamrin {

inline constexpr std::size_t kMaxPeerCertificateSize = 4096;

// What an iPad's certificate tells: its cleaned commonName (possibly empty) and its key.
struct PeerCertificate {
  std::string name;
  // 65 bytes, a valid uncompressed P-256 point.
  Bytes public_key;
  PeerFingerprint fingerprint;
};

// Reads an iPad's DER certificate with our own minimal parser. Only the structure up to the
// subject key is checked; signature, dates and extensions are not examined, since trust comes
// from the key's fingerprint alone.
Result<PeerCertificate, CertificateError> read_peer_certificate(ByteView der);

}  // namespace tamrin
