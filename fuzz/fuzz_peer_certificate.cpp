// Properties of reading an iPad's certificate, which arrives from the network:
// - anything over the size cap is refused as too large, whatever it holds;
// - an accepted certificate yields a valid uncompressed P-256 key, the fingerprint of exactly
//   that key, and a name that cleaning leaves unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/crypto/agreement.hpp"
#include "core/crypto/certificate_reader.hpp"
#include "core/wire/display_name.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamrin;
  const ByteView der(data, size);
  auto certificate = read_peer_certificate(der);
  if (size > kMaxPeerCertificateSize) {
    if (certificate.ok() || !(certificate.error() == CertificateError::too_large()))
      std::abort();
    return 0;
  }
  if (!certificate)
    return 0;

  const Bytes& key = certificate->public_key;
  if (key.size() != 65 || key[0] != 0x04 || !is_valid_public_key(key))
    std::abort();
  const auto fingerprint = fingerprint_of(key);
  if (!fingerprint || !(*fingerprint == certificate->fingerprint))
    std::abort();
  if (certificate->name.size() > kDisplayNameLimit ||
      clean_display_name(certificate->name) != certificate->name)
    std::abort();
  return 0;
}
