#include "core/pairing/offer_text.hpp"

#include "core/bytes.hpp"
#include "core/pairing/base64url.hpp"

namespace tamrin {

std::string offer_text(const PeerFingerprint& fingerprint, const Secret32& secret,
                       std::string_view name) {
  Bytes plain;
  plain.reserve(66 + name.size());
  plain.push_back(0x01);
  plain.insert(plain.end(), fingerprint.bytes.begin(), fingerprint.bytes.end());
  plain.insert(plain.end(), secret.view().begin(), secret.view().end());
  plain.push_back(static_cast<std::uint8_t>(name.size()));
  plain.insert(plain.end(), name.begin(), name.end());
  std::string text = "LINTRA-PAIR:" + base64url_encode(plain);
  wipe(plain);
  return text;
}

}  // namespace tamrin
