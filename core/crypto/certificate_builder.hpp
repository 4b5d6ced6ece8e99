#pragma once

#include <string_view>

#include "core/bytes.hpp"
#include "core/crypto/certificate_error.hpp"
#include "core/crypto/signing_key.hpp"
#include "core/result.hpp"

namespace tamrin {

// 16 random bytes whose first byte is odd and below 0x80, so the serial INTEGER is positive and
// always 16 content bytes.
Bytes draw_serial();

// The connector's self-signed X.509 v3 certificate in DER: `name` cleaned as a display name is
// both issuer and subject commonName, the validity runs from 2026-01-01 to 2049-12-31, and there
// are no extensions. Draws a new serial.
Result<Bytes, CertificateError> build_certificate(const SigningKey& key, std::string_view name);
// The same with a given serial of 1 to 20 bytes (big-endian, unsigned).
Result<Bytes, CertificateError> build_certificate(const SigningKey& key, std::string_view name,
                                                  ByteView serial);

}  // namespace tamrin
