#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "core/bytes.hpp"
#include "core/crypto/agreement.hpp"
#include "core/crypto/link_identity.hpp"
#include "core/link/link_port.hpp"
#include "core/log_level.hpp"
#include "core/receiver/usb_link_id.hpp"
#include "core/trust/shared_trust_state.hpp"
#include "core/usb/link/usb_command.hpp"
#include "core/usb/link/usb_event.hpp"
#include "core/usb/link/usb_link_session.hpp"

namespace tamrin {

// What the cable links' sessions work with: who this computer is, the trust book, the host they
// report to and the USB link manager they command.
struct UsbSessionsSetup {
  std::shared_ptr<const LinkIdentity> identity;
  std::shared_ptr<SharedTrustState> trust;
  std::shared_ptr<LinkPort> port;
  std::function<std::uint64_t()> clock;
  std::function<void(LogLevel, std::string_view)> log;
  // The manager's queue: false when it had no room for the command.
  std::function<bool(UsbCommand)> commands;
  // A new link's key agreement; replaceable so that a failure can be tried.
  std::function<std::optional<AgreementKeyPair>()> agreement = generate_agreement_key;
};

// The cable links' authenticated sessions, carried beside the USB link manager the way the QUIC
// transport carries a Wi-Fi session: each link's authentication, its verdicts and timers, and the
// sealing of what the host answers. An iPad reaches the host only once it has proven who it is;
// the host's admission, its cable pairing requests and everything it does with the input stay
// the host's. Everything runs on the manager's worker, so a record is sealed and queued in the
// order of its sequence number by construction; not safe to share between threads.
class UsbSessions {
 public:
  explicit UsbSessions(UsbSessionsSetup setup);

  // One event of the manager, in order.
  void on_event(const UsbEvent& event);
  // The sessions' timers and the trust book's changes since the last step: a link that is not
  // authenticated in time, not paired in time or no longer trusted is ended, one paired over the
  // cable meanwhile gets its verdict raised.
  void advance();
  // Whether any link is open; with none, advance() has nothing to do.
  bool has_links() const { return !sessions_.empty(); }

  // A front-app frame from the host for a proven link, sealed in the link's sequence; nothing for
  // a link that is gone or not proven.
  void send(const UsbLinkId& link, ByteView payload);
  // The host ends the link; it has forgotten it already.
  void close(const UsbLinkId& link, GoodbyeReason reason);
  // The computer is back from sleep or a locked desktop: usbmuxd may have come up meanwhile.
  void listen_again();

  // Sends the manager's queue turned away.
  std::uint64_t sends_dropped() const { return sends_dropped_; }

 private:
  void listen_failed(const UsbEvent::ListenFailed& failed);
  void listening(const UsbEvent& event);
  void opened(const UsbLinkId& link);
  void payload(const UsbEvent::Payload& payload);
  void closed(const UsbEvent::Closed& closed);
  // Carries out one step of a link's session, in the order the steps of a cable link go.
  void handle(const UsbLinkId& link, UsbLinkStep step, std::uint64_t now);
  // Forgets the link, tells the host and has the manager end it with `command`.
  void end(const UsbLinkId& link, UsbCommand command, const std::string& why);
  // A Send the queue has no room for leaves a gap the iPad would close the link on: the link is
  // ended at once. False then.
  bool queue_send(const UsbLinkId& link, std::vector<Bytes> payloads);
  // Reads the book, waiting for the trust-state lock; the reading is kept for advance().
  TrustSnapshot read_book();

  const UsbSessionsSetup setup_;
  P256Point identity_key_{};
  std::unordered_map<UsbLinkId, UsbLinkSession> sessions_;
  // The last reading of the book. Never older than one a verdict was sent on, so a stale one can
  // only delay a change, never take back a verdict.
  TrustSnapshot book_;
  // A listen failure has been logged and no link opened since.
  bool usbmuxd_failing_ = false;
  // The manager's giving up its quick retries has been logged and usbmuxd not reached since.
  bool usbmuxd_given_up_ = false;
  std::uint64_t sends_dropped_ = 0;
};

}  // namespace tamrin
