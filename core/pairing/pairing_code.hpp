#pragma once

#include <cstdint>
#include <string>

#include "core/crypto/peer_fingerprint.hpp"

namespace tamrin {

// Each half of the ten-character code carries 25 bits.
inline constexpr std::uint32_t kCodeHalfMask = 0x1FFFFFF;

// The 32 characters of the code: digits and capitals without I, L, O and U, which people misread.
inline constexpr char kCodeAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// The check half of a code, bound to the fingerprint the iPad sees on the connection, so a code
// shown by one computer is useless against another.
std::uint32_t code_check(std::uint32_t code_random, const PeerFingerprint& fingerprint);

// "7K3QZ-M0P9R": the random half, "-", the check half, five characters of five bits each, most
// significant first.
std::string code_text(std::uint32_t code_random, std::uint32_t code_check);

}  // namespace tamrin
