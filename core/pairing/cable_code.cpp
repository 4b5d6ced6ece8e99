#include "core/pairing/cable_code.hpp"

#include <fmt/format.h>

#include "core/crypto/hash.hpp"

namespace tamrin {

std::optional<std::string> cable_code(ByteView connector_fingerprint, ByteView ipad_fingerprint) {
  if (connector_fingerprint.size() != 32 || ipad_fingerprint.size() != 32)
    return std::nullopt;
  const Digest digest =
      sha256({label_bytes("TAMRIN-CABLE-SAS-v1"), connector_fingerprint, ipad_fingerprint});
  return fmt::format("{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}", digest[0], digest[1],
                     digest[2], digest[3], digest[4], digest[5], digest[6], digest[7]);
}

}  // namespace tamrin
