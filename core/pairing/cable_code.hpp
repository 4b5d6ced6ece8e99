#pragma once

#include <optional>
#include <string>

#include "core/bytes.hpp"

namespace tamrin {

// The code both screens show for pairing over the USB cable: the first 8 bytes of SHA-256 over
// "TAMRIN-CABLE-SAS-v1", the connector's fingerprint and then the iPad's, as "01AB-23CD-45EF-6789".
// It depends only on the two identities, so a re-plugged iPad shows the same code. Nothing when
// either fingerprint is not 32 bytes.
std::optional<std::string> cable_code(ByteView connector_fingerprint, ByteView ipad_fingerprint);

}  // namespace tamrin
