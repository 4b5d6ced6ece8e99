// The host's side of links over the USB cable: one authentication session per link, admission
// with cable priority once both sides have sent verdict 0, the cable pairing request of an
// unpaired iPad, and the tray's view of that request.
#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "connector/host/host.hpp"
#include "connector/host/host_step.hpp"
#include "connector/log.hpp"
#include "core/crypto/agreement.hpp"
#include "core/crypto/random.hpp"
#include "core/overloaded.hpp"
#include "core/pairing/cable_code.hpp"

namespace tamrin {
namespace {

constexpr std::string_view kClosedByThisComputer = "closed by this computer";
constexpr std::string_view kRecordDropped = "a record for the iPad could not be queued";

// The link a command is for; none for ListenAgain.
std::optional<UsbLinkId> link_of(const UsbCommand& command) {
  return std::visit(Overloaded{[](const UsbCommand::ListenAgain&) -> std::optional<UsbLinkId> {
                                 return std::nullopt;
                               },
                               [](const auto& c) -> std::optional<UsbLinkId> { return c.link; }},
                    command.value);
}

}  // namespace

void Host::attach_usb(std::shared_ptr<const LinkIdentity> identity) {
  P256Point key{};
  const Bytes public_key = identity->key_pair.public_key();
  std::copy_n(public_key.begin(), std::min(public_key.size(), key.size()), key.begin());
  std::lock_guard lock(mutex_);
  identity_ = std::move(identity);
  identity_key_ = key;
}

void Host::attach_usb_commands(UsbCommands commands) {
  // The old handle goes after the lock: dropping the last one stops the manager.
  UsbCommands old;
  std::lock_guard lock(mutex_);
  old = std::exchange(usb_commands_, std::move(commands));
}

TrustSnapshot Host::trust_snapshot() const {
  std::shared_ptr<SharedTrustState> trust;
  {
    std::lock_guard lock(mutex_);
    trust = trust_;
  }
  TrustSnapshot snapshot;
  if (trust) {
    snapshot.trusted = trust->with([](TrustState& state) {
      std::vector<PeerFingerprint> trusted;
      for (const TrustBookEntry& entry : state.book().entries())
        if (entry.enabled())
          trusted.push_back(entry.fingerprint);
      return trusted;
    });
  }
  return snapshot;
}

void Host::on_usb_event(const UsbEvent& event) {
  std::visit(Overloaded{
                 [&](const UsbEvent::ListenFailed& failed) { usb_listen_failed(failed); },
                 [&](const UsbEvent::Listening&) { usb_listening(event); },
                 [&](const UsbEvent::Opened& opened) { usb_opened(opened.id); },
                 [&](const UsbEvent::Payload& payload) { usb_payload(payload); },
                 [&](const UsbEvent::Closed& closed) { usb_closed(closed); },
                 [&](const auto&) { log_write(LogLevel::Debug, "USB: " + debug_text(event)); },
             },
             event.value);
}

void Host::usb_listen_failed(const UsbEvent::ListenFailed& failed) {
  run([&](Step& step) {
    // usbmuxd staying away is said once, and the manager giving up its quick retries once; its
    // retries after that stay quiet.
    const bool said = failed.retrying ? usbmuxd_failing_ : usbmuxd_given_up_;
    step.notes.log(
        said ? LogLevel::Debug : LogLevel::Warning,
        fmt::format("USB: usbmuxd unavailable ({}); retrying: {}", failed.reason, failed.retrying));
    usbmuxd_failing_ = true;
    usbmuxd_given_up_ = usbmuxd_given_up_ || !failed.retrying;
  });
}

void Host::usb_listening(const UsbEvent& event) {
  run([&](Step& step) {
    if (!usbmuxd_given_up_) {
      step.notes.log(LogLevel::Debug, "USB: " + debug_text(event));
      return;
    }
    // Losing it again is worth a warning again.
    usbmuxd_given_up_ = false;
    usbmuxd_failing_ = false;
    step.notes.log(LogLevel::Info, "USB: usbmuxd reached again; iPads on the cable are welcome");
  });
}

void Host::usb_opened(const UsbLinkId& link) {
  // Key generation is slow enough to keep out of the lock.
  std::optional<AgreementKeyPair> agreement = generate_agreement_key();
  Bytes32 nonce;
  fill_random(nonce);
  run([&](Step& step) {
    usbmuxd_failing_ = false;
    usbmuxd_given_up_ = false;
    if (!agreement || !identity_) {
      step.notes.log(LogLevel::Warning, "USB: no key agreement available; link refused");
      step.usb_commands.push_back({UsbCommand::Refuse{link, "no key agreement"}});
      return;
    }
    const UsbAuthSession::Identity own{identity_->fingerprint, identity_key_, identity_->name};
    UsbLinkSession session(
        UsbAuthSession::start(UsbAuthRole::Connector, own, nonce, clock_(), std::move(*agreement)));
    UsbLinkStep opening = session.opening();
    usb_sessions_.insert_or_assign(link, std::move(session));
    // Open and not yet authenticated: another iPad stays out of Wi-Fi until this one is known.
    link_fingerprints_[LinkKey::usb(link)] = std::nullopt;
    step.usb_commands.push_back({UsbCommand::Send{link, std::move(opening.sends)}});
    step.notes.log(LogLevel::Info,
                   fmt::format("USB: {} is up; verifying the iPad's identity", display_text(link)));
  });
}

void Host::usb_payload(const UsbEvent::Payload& payload) {
  // The book decides only the verdict sent when the iPad proves who it is. It is read, outside the
  // host lock, only for a link that has not got that far, so a proven link's frames take neither
  // the trust-state lock nor a copy of the book.
  std::optional<TrustSnapshot> trust;
  bool needs_trust = false;
  do {
    if (needs_trust)
      trust = trust_snapshot();
    needs_trust = false;
    run([&](Step& step) {
      const auto found = usb_sessions_.find(payload.from);
      if (found == usb_sessions_.end())
        return;
      if (!trust && !found->second.authenticated()) {
        needs_trust = true;
        return;
      }
      const LinkIdentity* identity = identity_.get();
      const AuthSigner signer = [identity](ByteView transcript) {
        return sign(identity->key_pair, transcript);
      };
      const std::uint64_t now = clock_();
      UsbLinkStep usb_step =
          found->second.receive(payload.payload, now, signer, trust ? *trust : TrustSnapshot{});
      // Proven who it is, though perhaps not paired on either side yet: the same iPad is welcome
      // on Wi-Fi from now on, and no other. Admission waits for both verdicts.
      if (usb_step.identity && !usb_step.closed)
        link_fingerprints_[LinkKey::usb(payload.from)] = usb_step.identity->fingerprint;
      if (usb_step.identity && usb_step.not_paired) {
        cable_requests_.on_request(payload.from, usb_step.identity->fingerprint,
                                   usb_step.identity->name,
                                   trust && trust->contains(usb_step.identity->fingerprint), now);
      }
      handle_usb_step(payload.from, std::move(usb_step), now, step);
    });
  } while (needs_trust);
}

void Host::usb_closed(const UsbEvent::Closed& closed) {
  run([&](Step& step) {
    if (usb_sessions_.contains(closed.id))
      forget_link(LinkKey::usb(closed.id), kUsbLinkClosed, step);
    step.notes.log(LogLevel::Info,
                   fmt::format("USB: {} closed: {}", display_text(closed.id), closed.reason));
  });
}

void Host::handle_usb_step(const UsbLinkId& link, UsbLinkStep usb_step, std::uint64_t now,
                           Step& step) {
  const LinkKey key = LinkKey::usb(link);
  if (!usb_step.sends.empty())
    step.usb_commands.push_back({UsbCommand::Send{link, std::move(usb_step.sends)}});

  if (usb_step.proven && !usb_step.closed) {
    const auto session = usb_sessions_.find(link);
    if (session == usb_sessions_.end() || !session->second.fingerprint())
      return;
    if (suspended_) {
      // Closed, it would be connected again at once and prove itself again, over and over
      // while the desktop is away; open and not admitted, it costs a keep-alive.
      step.notes.log(LogLevel::Info,
                     fmt::format("USB: {} is kept waiting: this computer is locked or asleep",
                                 display_text(link)));
    } else if (!admit_usb_link(link, *session->second.fingerprint(), now, step)) {
      return;
    }
  }

  if (usb_step.not_paired)
    step.notes.log(LogLevel::Info, "USB: the iPad has not paired this computer yet");
  if (const auto session = usb_sessions_.find(link); usb_step.forgotten_by_ipad &&
                                                     session != usb_sessions_.end() &&
                                                     session->second.fingerprint()) {
    // Cable pairing starts only from this computer's verdict 1, so the way back is the code.
    step.notes.log(LogLevel::Warning,
                   fmt::format("USB: the iPad {} on {} no longer knows this computer; to use it "
                               "again, choose \"Pair an iPad with a code...\" and enter the code "
                               "on the iPad",
                               short_text(*session->second.fingerprint()), display_text(link)));
  }

  for (const Bytes& frame : usb_step.frames) {
    frames_.handle_frame(targets(), key, frame, now, step.notes);
    seal_usb_answers(step);
  }

  if (usb_step.closed) {
    step.notes.log(LogLevel::Warning, fmt::format("USB: {} closed: {}", display_text(link),
                                                  display_text(*usb_step.closed)));
    if (usb_sessions_.contains(link))
      end_usb_link(link, close_command(link, *usb_step.closed), step);
  }
}

bool Host::admit_usb_link(const UsbLinkId& link, const PeerFingerprint& fingerprint,
                          std::uint64_t now, Step& step) {
  const LinkKey key = LinkKey::usb(link);
  // Another iPad's Wi-Fi sessions give way to the one on the cable.
  std::vector<LinkKey> taken_over;
  for (const auto& [other, other_fingerprint] : link_fingerprints_)
    if (other.is_wifi() && other_fingerprint != fingerprint)
      taken_over.push_back(other);

  const AdmitResult admission = arbiter_.admit(key, now, kCablePriority);
  if (admission.outcome == AdmitOutcome::Refused) {
    step.notes.log(LogLevel::Warning,
                   fmt::format("USB: {} refused: connection limit reached", display_text(link)));
    end_usb_link(link, {UsbCommand::Close{link, std::string(kClosedByThisComputer)}}, step);
    return false;
  }
  if (admission.outcome == AdmitOutcome::Evicted && admission.victim) {
    close_victim(*admission.victim, step);
    // Closed once: the victim may be one of the sessions taken over.
    std::erase(taken_over, *admission.victim);
  }
  step.notes.log(LogLevel::Info, fmt::format("iPad connected over USB: {} (identity verified)",
                                             short_text(fingerprint)));
  for (const LinkKey& other : taken_over) {
    // The text "another iPad took over on the USB cable" does not travel over Wi-Fi: the
    // Goodbye carries Replaced.
    forget_link(other, kWifiSessionClosed, step);
    if (std::optional<std::uint64_t> connection = other.wifi_connection())
      step.closes.push_back({*connection, GoodbyeReason::Replaced});
  }
  return true;
}

void Host::admit_waiting_usb_links(std::uint64_t now, Step& step) {
  std::vector<std::pair<UsbLinkId, PeerFingerprint>> waiting;
  for (const auto& [link, session] : usb_sessions_)
    if (session.proven() && session.fingerprint() && !arbiter_.contains(LinkKey::usb(link)))
      waiting.emplace_back(link, *session.fingerprint());
  for (const auto& [link, fingerprint] : waiting) {
    // An earlier admission may have evicted this one.
    if (usb_sessions_.contains(link))
      admit_usb_link(link, fingerprint, now, step);
  }
}

void Host::end_usb_link(const UsbLinkId& link, UsbCommand command, Step& step) {
  forget_link(LinkKey::usb(link), kUsbLinkClosed, step);
  step.usb_commands.push_back(std::move(command));
}

void Host::close_victim(const LinkKey& victim, Step& step) {
  if (std::optional<std::uint64_t> connection = victim.wifi_connection()) {
    forget_link(victim, kWifiSessionClosed, step);
    step.closes.push_back({*connection, GoodbyeReason::Replaced});
  } else if (std::optional<UsbLinkId> usb = victim.usb_link()) {
    end_usb_link(*usb, {UsbCommand::Close{*usb, "evicted for a new connection"}}, step);
  }
}

void Host::close_all_usb_links(Step& step) {
  std::vector<UsbLinkId> open;
  for (const auto& [link, session] : usb_sessions_)
    open.push_back(link);
  for (const UsbLinkId& link : open)
    end_usb_link(link, {UsbCommand::Close{link, std::string(kClosedByThisComputer)}}, step);
}

void Host::advance_usb(std::uint64_t now, const TrustSnapshot& trust, Step& step) {
  std::vector<UsbLinkId> open;
  for (const auto& [link, session] : usb_sessions_)
    open.push_back(link);
  for (const UsbLinkId& link : open) {
    // An earlier link's step may have closed this one.
    const auto found = usb_sessions_.find(link);
    if (found != usb_sessions_.end())
      handle_usb_step(link, found->second.advance(now, trust), now, step);
  }
}

void Host::seal_usb_answers(Step& step) {
  std::vector<LinkAnswer> kept;
  for (LinkAnswer& answer : step.notes.answers) {
    const std::optional<UsbLinkId> link = answer.link.usb_link();
    if (!link) {
      kept.push_back(std::move(answer));
      continue;
    }
    const auto found = usb_sessions_.find(*link);
    if (found == usb_sessions_.end())
      continue;
    if (std::optional<Bytes> sealed = found->second.seal(answer.payload))
      step.usb_commands.push_back({UsbCommand::Send{*link, {std::move(*sealed)}}});
  }
  step.notes.answers = std::move(kept);
}

void Host::queue_usb_commands(Step& step) {
  std::vector<UsbLinkId> broken;
  for (UsbCommand& command : step.usb_commands) {
    const std::optional<UsbLinkId> for_link = link_of(command);
    const bool is_send = std::holds_alternative<UsbCommand::Send>(command.value);
    if (!usb_commands_ ||
        (for_link && std::find(broken.begin(), broken.end(), *for_link) != broken.end()))
      continue;
    if (usb_commands_(std::move(command)) || !is_send)
      continue;
    const UsbLinkId link = *for_link;
    // A Send has no room: the records after it would leave the gap the iPad closes the link on.
    // A Close always has room.
    ++usb_sends_dropped_;
    broken.push_back(link);
    step.notes.log(LogLevel::Warning,
                   fmt::format("USB: {} closed: {}", display_text(link), kRecordDropped));
    if (usb_sessions_.contains(link))
      forget_link(LinkKey::usb(link), kUsbLinkClosed, step);
    usb_commands_({UsbCommand::Close{link, std::string(kRecordDropped)}});
  }
  step.usb_commands.clear();
}

std::uint64_t Host::usb_sends_dropped() const {
  std::lock_guard lock(mutex_);
  return usb_sends_dropped_;
}

std::optional<CablePrompt> Host::cable_prompt() const {
  std::lock_guard lock(mutex_);
  std::optional<CableRequest> request = cable_requests_.pending(clock_());
  if (!request || !identity_)
    return std::nullopt;
  std::optional<std::string> code =
      cable_code(identity_->fingerprint.bytes, request->fingerprint.bytes);
  if (!code)
    return std::nullopt;
  return CablePrompt{std::move(*request), std::move(*code)};
}

std::optional<CablePairOutcome> Host::commit_cable_request(const CablePrompt& shown) {
  std::optional<CableRequest> request;
  std::shared_ptr<SharedTrustState> trust;
  {
    std::lock_guard lock(mutex_);
    // Only the iPad whose code the user compared may enter the book. Another iPad's request,
    // made while the question was open, stays pending for a prompt of its own.
    const std::optional<CableRequest> pending = cable_requests_.pending(clock_());
    if (!pending || pending->fingerprint == shown.request.fingerprint)
      request = cable_requests_.take();
    trust = trust_;
    if (request && request != pending)
      request.reset();
  }
  if (!request || !trust)
    return std::nullopt;
  return trust->with([&](TrustState& state) {
    return state.commit_cable_pairing(request->name, request->fingerprint, false);
  });
}

}  // namespace tamrin
