#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/bytes.hpp"
#include "core/link/link_port.hpp"
#include "core/trust/shared_trust_state.hpp"

namespace tamrin {

// The client certificate check run inside the TLS handshake: an iPad gets through when it is
// trusted, or when it is unknown but a ceremony may be waiting for it. Only TLS 1.3 with
// ecdsa_secp256r1_sha256 is ever negotiated (the TLS priorities see to that), so the client has
// proven its key before this check runs.
class PinVerifier {
 public:
  PinVerifier(std::shared_ptr<SharedTrustState> trust, std::shared_ptr<LinkPort> host)
      : trust_(std::move(trust)), host_(std::move(host)) {}

  // `leaf` is the client's end-entity certificate, if it sent one. A refusal of a readable
  // certificate is reported to the host.
  bool verify_client_certificate(std::optional<ByteView> leaf, std::uint64_t now) const;

 private:
  std::shared_ptr<SharedTrustState> trust_;
  std::shared_ptr<LinkPort> host_;
};

// "PinVerifier".
std::string debug_text(const PinVerifier&);

}  // namespace tamrin
