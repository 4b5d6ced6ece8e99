#include "usb/usb_sessions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/crypto/peer_fingerprint.hpp"
#include "core/crypto/random.hpp"
#include "core/crypto/signing_key.hpp"
#include "core/frames/front_app_frame.hpp"
#include "core/overloaded.hpp"

namespace tamrin {
namespace {

// The paired iPads' fingerprints.
std::vector<PeerFingerprint> enabled_entries(TrustState& state) {
  std::vector<PeerFingerprint> trusted;
  for (const TrustBookEntry& entry : state.book().entries())
    if (entry.enabled())
      trusted.push_back(entry.fingerprint);
  return trusted;
}

constexpr std::string_view kRecordDropped = "a record for the iPad could not be queued";

// The manager's words for the host's reasons: the iPad learns nothing more from a cable close.
// The host ends an idle cable link with Timeout and an evicted one with Replaced.
std::string close_text(GoodbyeReason reason) {
  switch (reason) {
    case GoodbyeReason::Replaced:
      return "evicted for a new connection";
    case GoodbyeReason::Timeout:
      return "idle";
    default:
      return std::string(kClosedByThisComputer);
  }
}

}  // namespace

UsbSessions::UsbSessions(UsbSessionsSetup setup) : setup_(std::move(setup)) {
  if (setup_.identity) {
    const Bytes public_key = setup_.identity->key_pair.public_key();
    std::copy_n(public_key.begin(), std::min(public_key.size(), identity_key_.size()),
                identity_key_.begin());
  }
}

void UsbSessions::on_event(const UsbEvent& event) {
  std::visit(Overloaded{
                 [&](const UsbEvent::ListenFailed& failed) { listen_failed(failed); },
                 [&](const UsbEvent::Listening&) { listening(event); },
                 [&](const UsbEvent::Opened& opened_link) { opened(opened_link.id); },
                 [&](const UsbEvent::Payload& data) { payload(data); },
                 [&](const UsbEvent::Closed& ended) { closed(ended); },
                 [&](const auto&) { setup_.log(LogLevel::Debug, "USB: " + debug_text(event)); },
             },
             event.value);
}

void UsbSessions::listen_failed(const UsbEvent::ListenFailed& failed) {
  // usbmuxd staying away is said once, and the manager giving up its quick retries once; its
  // retries after that stay quiet.
  const bool said = failed.retrying ? usbmuxd_failing_ : usbmuxd_given_up_;
  setup_.log(
      said ? LogLevel::Debug : LogLevel::Warning,
      fmt::format("USB: usbmuxd unavailable ({}); retrying: {}", failed.reason, failed.retrying));
  usbmuxd_failing_ = true;
  usbmuxd_given_up_ = usbmuxd_given_up_ || !failed.retrying;
}

void UsbSessions::listening(const UsbEvent& event) {
  if (!usbmuxd_given_up_) {
    setup_.log(LogLevel::Debug, "USB: " + debug_text(event));
    return;
  }
  // Losing it again is worth a warning again.
  usbmuxd_given_up_ = false;
  usbmuxd_failing_ = false;
  setup_.log(LogLevel::Info, "USB: usbmuxd reached again; iPads on the cable are welcome");
}

void UsbSessions::opened(const UsbLinkId& link) {
  usbmuxd_failing_ = false;
  usbmuxd_given_up_ = false;
  std::optional<AgreementKeyPair> agreement = setup_.agreement();
  if (!agreement || !setup_.identity) {
    setup_.log(LogLevel::Warning, "USB: no key agreement available; link refused");
    setup_.commands({UsbCommand::Refuse{link, "no key agreement"}});
    return;
  }
  Bytes32 nonce;
  fill_random(nonce);
  const UsbAuthSession::Identity own{setup_.identity->fingerprint, identity_key_,
                                     setup_.identity->name};
  UsbLinkSession session(UsbAuthSession::start(UsbAuthRole::Connector, own, nonce, setup_.clock(),
                                               std::move(*agreement)));
  UsbLinkStep opening = session.opening();
  sessions_.insert_or_assign(link, std::move(session));
  // Open and not yet authenticated: another iPad stays out of Wi-Fi until this one is known.
  setup_.port->on_opened(LinkKey::usb(link));
  setup_.log(LogLevel::Info,
             fmt::format("USB: {} is up; verifying the iPad's identity", display_text(link)));
  queue_send(link, std::move(opening.sends));
}

void UsbSessions::payload(const UsbEvent::Payload& data) {
  const auto found = sessions_.find(data.from);
  if (found == sessions_.end())
    return;
  // The book decides only the verdict sent when the iPad proves who it is, so a proven link's
  // frames take neither the trust-state lock nor a copy of the book.
  const TrustSnapshot trust = found->second.authenticated() ? TrustSnapshot{} : read_book();
  const LinkIdentity* identity = setup_.identity.get();
  const AuthSigner signer = [identity](ByteView transcript) {
    return sign(identity->key_pair, transcript);
  };
  const std::uint64_t now = setup_.clock();
  UsbLinkStep step = found->second.receive(data.payload, now, signer, trust);
  if (step.identity && !step.closed) {
    // Proven who it is, though perhaps not paired on either side yet: the same iPad is welcome
    // on Wi-Fi from now on, and no other. Admission waits for both verdicts.
    setup_.port->on_identified(LinkKey::usb(data.from), step.identity->fingerprint);
  }
  if (step.identity && step.not_paired) {
    PeerCertificate peer;
    peer.name = step.identity->name;
    peer.fingerprint = step.identity->fingerprint;
    setup_.port->on_cable_request(LinkKey::usb(data.from), peer,
                                  trust.contains(step.identity->fingerprint), now);
  }
  handle(data.from, std::move(step), now);
}

void UsbSessions::closed(const UsbEvent::Closed& ended) {
  if (sessions_.erase(ended.id) > 0)
    setup_.port->on_closed(LinkKey::usb(ended.id), LinkEnd{LinkEnd::Transport{ended.reason}});
  setup_.log(LogLevel::Info,
             fmt::format("USB: {} closed: {}", display_text(ended.id), ended.reason));
}

void UsbSessions::handle(const UsbLinkId& link, UsbLinkStep step, std::uint64_t now) {
  const LinkKey key = LinkKey::usb(link);
  if (!step.sends.empty() && !queue_send(link, std::move(step.sends)))
    return;

  if (step.proven && !step.closed) {
    const auto session = sessions_.find(link);
    if (session == sessions_.end() || !session->second.fingerprint())
      return;
    PeerCertificate peer;
    peer.fingerprint = *session->second.fingerprint();
    // Not admitted, the link is the host's to end; while the desktop is away it waits open.
    setup_.port->on_connected(key, peer);
  }

  if (step.not_paired)
    setup_.log(LogLevel::Info, "USB: the iPad has not paired this computer yet");
  if (const auto session = sessions_.find(link);
      step.forgotten_by_ipad && session != sessions_.end() && session->second.fingerprint()) {
    // Cable pairing starts only from this computer's verdict 1, so the way back is the code.
    setup_.log(LogLevel::Warning,
               fmt::format("USB: the iPad {} on {} no longer knows this computer; to use it "
                           "again, choose \"Pair an iPad with a code...\" and enter the code "
                           "on the iPad",
                           short_text(*session->second.fingerprint()), display_text(link)));
  }

  // The cable carries pen samples and front-app frames in one stream; they part here, so that
  // the host takes each kind as it takes it from Wi-Fi.
  for (const Bytes& frame : step.frames) {
    if (is_front_app_frame(frame))
      setup_.port->on_control_frame(key, frame, now);
    else
      setup_.port->on_datagram(key, frame, now);
  }

  if (step.closed) {
    const std::string why = display_text(*step.closed);
    setup_.log(LogLevel::Warning, fmt::format("USB: {} closed: {}", display_text(link), why));
    if (sessions_.contains(link))
      end(link, close_command(link, *step.closed), why);
  }
}

void UsbSessions::end(const UsbLinkId& link, UsbCommand command, const std::string& why) {
  sessions_.erase(link);
  setup_.port->on_closed(LinkKey::usb(link), LinkEnd{LinkEnd::Transport{why}});
  setup_.commands(std::move(command));
}

bool UsbSessions::queue_send(const UsbLinkId& link, std::vector<Bytes> payloads) {
  if (setup_.commands({UsbCommand::Send{link, std::move(payloads)}}))
    return true;
  ++sends_dropped_;
  setup_.log(LogLevel::Warning,
             fmt::format("USB: {} closed: {}", display_text(link), kRecordDropped));
  // A Close always has room.
  if (sessions_.contains(link))
    end(link, {UsbCommand::Close{link, std::string(kRecordDropped)}}, std::string(kRecordDropped));
  return false;
}

void UsbSessions::advance() {
  if (sessions_.empty())
    return;
  // Behind a credential store's write the book of the last reading serves; the change is seen
  // at the next step. The links' worker never waits for the store.
  if (setup_.trust) {
    if (std::optional<std::vector<PeerFingerprint>> trusted =
            setup_.trust->try_with(enabled_entries))
      book_.trusted = std::move(*trusted);
  }
  const TrustSnapshot trust = book_;
  const std::uint64_t now = setup_.clock();
  std::vector<UsbLinkId> open;
  for (const auto& [link, session] : sessions_)
    open.push_back(link);
  for (const UsbLinkId& link : open) {
    // An earlier link's step may have closed this one.
    const auto found = sessions_.find(link);
    if (found != sessions_.end())
      handle(link, found->second.advance(now, trust), now);
  }
}

void UsbSessions::send(const UsbLinkId& link, ByteView payload) {
  const auto found = sessions_.find(link);
  if (found == sessions_.end())
    return;
  if (std::optional<Bytes> sealed = found->second.seal(payload))
    queue_send(link, {std::move(*sealed)});
}

void UsbSessions::close(const UsbLinkId& link, GoodbyeReason reason) {
  if (sessions_.erase(link) > 0)
    setup_.commands({UsbCommand::Close{link, close_text(reason)}});
}

void UsbSessions::listen_again() {
  setup_.commands({UsbCommand::ListenAgain{}});
}

TrustSnapshot UsbSessions::read_book() {
  if (setup_.trust)
    book_.trusted = setup_.trust->with(enabled_entries);
  return book_;
}

}  // namespace tamrin
