/*
 * Derives the short allow code from a hash of the transcript and formats it. The top 32 bits of
 * the digest become the code, shown as two groups of four upper-case hex digits.
 */
#include "core/pairing/allow_code.hpp"

#include <fmt/format.h>

#include "core/crypto/hash.hpp"

namespace tamrin {

AllowCode derive_allow_code(ByteView transcript) {
  const Digest digest = sha256({label_bytes("lintra-allow-code-v1"), transcript});
  return AllowCode{(std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                   (std::uint32_t{digest[2]} << 8) | digest[3]};
}

std::string display_text(AllowCode code) {
  return fmt::format("{:04X}-{:04X}", code.value >> 16, code.value & 0xFFFF);
}

std::string debug_text(AllowCode code) {
  return "AllowCode(" + display_text(code) + ")";
}

}  // namespace tamrin
