#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/peer_fingerprint.hpp"
#include "core/pairing/secret32.hpp"

namespace tamrin::padsim {

// What the user typed: the ten-character code, its random and check halves.
struct TypedCode {
  std::uint32_t code_random = 0;
  std::uint32_t code_check = 0;
};

// "7K3QZ-M0P9R" (the dash may be left out; lower case is read as upper case). nullopt for any
// character outside the code alphabet or a wrong length.
std::optional<TypedCode> parse_code(std::string_view text);

// Whether the code's check half belongs to this computer's fingerprint, as the iPad checks
// before it connects.
bool code_matches(const TypedCode& code, const PeerFingerprint& connector);

// What the iPad reads from the scanned offer text.
struct ScannedOffer {
  PeerFingerprint fingerprint;
  Secret32 secret;
  std::string name;
};

// "LINTRA-PAIR:" and URL-safe Base64 without padding of format 0x01, fingerprint, secret, name
// length and name. nullopt when any part is missing, extra or malformed.
std::optional<ScannedOffer> parse_offer_text(std::string_view text);

// 64 hexadecimal digits in either case; nullopt otherwise.
std::optional<PeerFingerprint> parse_fingerprint(std::string_view text);

}  // namespace tamrin::padsim
