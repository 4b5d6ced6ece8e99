#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "core/crypto/certificate_reader.hpp"
#include "core/link/link_end.hpp"
#include "core/pairing/pair_permission.hpp"
#include "core/wire/results.hpp"

namespace tamrin {

// The operations the host offers the Wi-Fi transport. They run on the connection tasks, return
// quickly and never wait on a link; times are host clock readings.
class LinkHost {
 public:
  virtual ~LinkHost() = default;

  // Whether the authenticated session may go live; peer is the iPad's certificate.
  virtual bool on_connected(std::uint64_t connection, const PeerCertificate& peer) = 0;
  // One released 36-byte pen sample, in release order.
  virtual void on_datagram(std::uint64_t connection, ByteView sample, std::uint64_t now) = 0;
  // A front-app frame: the payload of a Command record.
  virtual void on_control_frame(std::uint64_t connection, ByteView frame, std::uint64_t now) = 0;
  virtual void on_closed(std::uint64_t connection, const LinkEnd& end) = 0;
  // A client certificate refused during the TLS handshake; without the certificate or the
  // refusal nothing is reported.
  virtual void on_tls_refused(const std::optional<PeerCertificate>& peer,
                              std::optional<PairRefusal> refusal) = 0;
  // A code pairing proof has been checked.
  virtual void on_pairing_result(std::uint64_t connection, const PairOutcome& outcome,
                                 const PeerCertificate& peer) = 0;
  // An iPad asks to be allowed; code is the short code both screens show.
  virtual void on_allow_request(std::uint64_t connection, std::string_view name, std::uint32_t code,
                                const PeerCertificate& peer) = 0;
};

}  // namespace tamrin
