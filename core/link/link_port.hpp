#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/bytes.hpp"
#include "core/crypto/certificate_reader.hpp"
#include "core/crypto/peer_fingerprint.hpp"
#include "core/link/link_end.hpp"
#include "core/pairing/pair_permission.hpp"
#include "core/receiver/link_key.hpp"
#include "core/wire/results.hpp"

namespace tamrin {

// The seam between the links and the host, below both: a link reports what its iPad does and the
// host answers through LinkSender, each naming the link by its key. The calls run on the link's
// own tasks, return quickly and never wait on another link; times are readings of the clock the
// links were given, the one the host keeps.
class LinkPort {
 public:
  virtual ~LinkPort() = default;

  // Whether the authenticated session may go live; peer is the iPad's certificate, of which a
  // cable link has only the fingerprint. A cable link the host does not admit is its to end, or
  // to keep waiting while the desktop is away.
  virtual bool on_connected(const LinkKey& link, const PeerCertificate& peer) = 0;
  // A cable link is up whose iPad has not proven who it is yet: until it has, it counts as
  // another iPad. (A Wi-Fi session's iPad is proven before it reports anything.)
  virtual void on_opened(const LinkKey& link) = 0;
  // The iPad on a cable link has proven who it is; it is admitted only by on_connected.
  virtual void on_identified(const LinkKey& link, const PeerFingerprint& fingerprint) = 0;
  // An iPad that proved itself on the cable and is not in the trust book asks to be paired;
  // `trusted`: whether the book holds it by now.
  virtual void on_cable_request(const LinkKey& link, const PeerCertificate& peer, bool trusted,
                                std::uint64_t now) = 0;
  // One released 36-byte pen sample, in release order.
  virtual void on_datagram(const LinkKey& link, ByteView sample, std::uint64_t now) = 0;
  // A front-app frame: the payload of a Command record.
  virtual void on_control_frame(const LinkKey& link, ByteView frame, std::uint64_t now) = 0;
  virtual void on_closed(const LinkKey& link, const LinkEnd& end) = 0;
  // A client certificate refused during the TLS handshake; without the certificate or the
  // refusal nothing is reported.
  virtual void on_tls_refused(const std::optional<PeerCertificate>& peer,
                              std::optional<PairRefusal> refusal) = 0;
  // A code pairing proof has been checked.
  virtual void on_pairing_result(const LinkKey& link, const PairOutcome& outcome,
                                 const PeerCertificate& peer) = 0;
  // An iPad asks to be allowed; code is the short code both screens show.
  virtual void on_allow_request(const LinkKey& link, std::string_view name, std::uint32_t code,
                                const PeerCertificate& peer) = 0;
};

// How the host reaches live links. Both operations return at once and never wait for the link;
// the host calls them only after it has let go of its lock. Keys of links the sender does not
// carry, or no longer has, are ignored.
class LinkSender {
 public:
  virtual ~LinkSender() = default;

  // One front-app frame for the iPad, sent as a Command record once the session is established
  // and discarded otherwise.
  virtual void send_command(const LinkKey& link, Bytes payload) = 0;
  // Ends the session with a Goodbye of that reason, after anything sent before.
  virtual void close(const LinkKey& link, GoodbyeReason reason) = 0;
  // The computer is back from sleep or a locked desktop: a transport that gave up reaching the
  // service it listens through tries again now.
  virtual void try_again() = 0;
};

}  // namespace tamrin
