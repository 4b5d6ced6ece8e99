/*
 * Lays out, byte by byte, the fixed-size transcript that a pairing proof is checked against. The
 * only precondition it enforces is that the channel binding is exactly 32 bytes.
 */
#include "core/link/pairing_transcript.hpp"

#include <algorithm>
#include <string_view>

namespace tamrin {
namespace {

constexpr std::string_view kLabel = "LINTRA-PAIR";
// Fixed binding size: the layout reserves exactly this many bytes for the binding.
constexpr std::size_t kBindingSize = 32;

}  // namespace

std::optional<PairingTranscript> pairing_transcript(const PairingCeremonyValues& values) {
  if (values.channel_binding.size() != kBindingSize) {
    return std::nullopt;
  }
  // The 11-byte label, version, method, two nonces of 32 bytes, length byte and 32-byte binding
  // use 110 of the 174 bytes, which leaves 64 for the two fingerprints.
  PairingTranscript out{};
  auto at = out.begin();
  at = std::copy(kLabel.begin(), kLabel.end(), at);
  *at++ = values.version;
  *at++ = static_cast<std::uint8_t>(values.method);
  at = std::copy(values.own_fingerprint.bytes.begin(), values.own_fingerprint.bytes.end(), at);
  at = std::copy(values.peer_fingerprint.bytes.begin(), values.peer_fingerprint.bytes.end(), at);
  // The iPad's nonce comes before the connector's, the reverse of the fingerprint order.
  at = std::copy(values.peer_nonce.begin(), values.peer_nonce.end(), at);
  at = std::copy(values.own_nonce.begin(), values.own_nonce.end(), at);
  *at++ = static_cast<std::uint8_t>(kBindingSize);
  std::copy(values.channel_binding.begin(), values.channel_binding.end(), at);
  return out;
}

}  // namespace tamrin
