#pragma once

#include <string>
#include <string_view>

#include "core/crypto/peer_fingerprint.hpp"
#include "core/pairing/secret32.hpp"

namespace tamrin {

// "LINTRA-PAIR:" and the URL-safe Base64 of: format 0x01, the computer's fingerprint, the offer
// secret, the name's length and the name. `name` must be clean and at most 64 bytes. The text
// carries the secret: it is for the QR code and the tester's console, nowhere else.
std::string offer_text(const PeerFingerprint& fingerprint, const Secret32& secret,
                       std::string_view name);

}  // namespace tamrin
