/*
 * Sits between one QUIC connection and its Session state machine: stream, datagram, tick and event
 * calls feed input to the session, and the actions it returns are carried out against the trust
 * state, the host and the control writer. Outgoing records wait in pending_ and move into writer_
 * while fewer than kMaxInFlight are in flight; control_sent lowers that count as the writer
 * reports records done. The stream, datagram, tick and event calls ignore input until run has made
 * the session, and all of them ignore it once closing_ is set. After close, hand_over_final keeps
 * moving what the writer can take and calls port_.finish once pending_ is empty.
 */
#include "quic/session_transport.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>
#include <utility>

#include "core/link/datagram_acceptance.hpp"
#include "core/wire/record.hpp"

namespace tamrin {
namespace {

// QUIC stream numbers carry their direction in bit 1.
bool is_bidirectional(std::int64_t id) {
  // Bit 1 clear means bidirectional: ids 0 and 4 are bidirectional, ids 2 and 6 are not.
  return (id & 0x2) == 0;
}

// A nonce reaches the session only when the offer is Open; NoOffer and any kind not listed end as
// NoOffer.
PairDecision pair_decision_for(const OfferStatus& status, Bytes32 nonce) {
  switch (status.kind) {
    case OfferStatus::Kind::Open:
      return {PairDecision::Challenge{nonce}};
    case OfferStatus::Kind::LockedOut:
      return {PairDecision::LockedOut{status.time_left}};
    case OfferStatus::Kind::NoOffer:
      break;
  }
  return {PairDecision::NoOffer{}};
}

}  // namespace

SessionTransport::SessionTransport(std::uint64_t connection, std::size_t max_streams,
                                   LinkPort& host, SharedTrustState& trust, TransportPort& port,
                                   Random random, TraceSink trace)
    : connection_(connection),
      link_(LinkKey::wifi(connection)),
      label_(fmt::format("peer-{}", connection)),
      max_streams_(max_streams),
      host_(host),
      trust_(trust),
      port_(port),
      random_(std::move(random)),
      trace_(std::move(trace)) {}

void SessionTransport::run(SessionConfig config, std::optional<PeerCertificate> peer,
                           std::uint64_t started_at) {
  // A second run, or one after closing, is ignored, so a running session is never replaced.
  if (closing_ || session_) {
    return;
  }
  peer_ = std::move(peer);
  session_.emplace(std::move(config), started_at);
}

bool SessionTransport::stream_opened(std::int64_t id, bool bidirectional, std::uint64_t now) {
  if (closing_ || !session_) {
    return false;
  }
  if (!bidirectional) {
    trace("unidirectional stream {}", id);
  }
  // Unidirectional streams count too, and the count never goes down here: once max_streams_
  // streams have opened, the next closes the session with ProtocolError and is refused.
  if (streams_ >= max_streams_) {
    trace("too many streams");
    carry_out(session_->close(GoodbyeReason::ProtocolError), now);
    return false;
  }
  ++streams_;
  if (bidirectional) {
    trace("bidirectional stream {}", id);
  }
  return true;
}

void SessionTransport::stream_bytes(std::int64_t id, ByteView bytes, std::uint64_t now) {
  if (closing_ || !session_ || bytes.empty()) {
    return;
  }
  // Example: if stream 4 carries bytes first it becomes the control stream, and later bytes on
  // stream 0 close the session; bytes on a unidirectional stream before any control stream also
  // close it.
  if (control_stream_ != id) {
    if (control_stream_ || !is_bidirectional(id)) {
      bytes_on_other_stream(now);
      return;
    }
    // The first bidirectional stream to carry bytes is the control stream; its first read is
    // the claim.
    control_stream_ = id;
    trace("control stream {}", id);
    // If kControlReadSize is 260, 600 bytes on a new control stream are fed as 260, then 260 and
    // 80 by the loop below.
    const std::size_t first = std::min(bytes.size(), kControlReadSize);
    feed_control(bytes.first(first), now);
    bytes = bytes.subspan(first);
  }
  // Read as the 260-byte control read buffer would take it.
  while (!bytes.empty() && !closing_) {
    const ByteView read = bytes.first(std::min(bytes.size(), kControlReadSize));
    bytes = bytes.subspan(read.size());
    trace("control {} bytes, first record type 0x{:02x}", read.size(), read.front());
    feed_control(read, now);
  }
}

void SessionTransport::stream_ended(std::int64_t id, std::uint64_t now) {
  // Another stream that ends without bytes is simply dropped.
  if (!closing_ && session_ && control_stream_ == id) {
    // Only the control stream ending ends the link.
    close({LinkEnd::Transport{"control stream ended"}}, now);
  }
}

void SessionTransport::stream_failed(std::int64_t id, std::string text, std::uint64_t now) {
  if (!closing_ && session_ && control_stream_ == id) {
    close({LinkEnd::Transport{std::move(text)}}, now);
  }
}

void SessionTransport::datagram(ByteView bytes, std::uint64_t now) {
  if (closing_ || !session_) {
    return;
  }
  const DatagramResult result = session_->datagram(bytes, now);
  // Only the samples released_samples picks from the result reach the host.
  for (const PenSampleBytes& sample : released_samples(result)) {
    host_.on_datagram(link_, sample, now);
  }
}

void SessionTransport::tick(std::uint64_t now) {
  if (closing_ || !session_) {
    return;
  }
  carry_out(session_->poll(now), now);
}

void SessionTransport::event(ConnectionEvent event, std::uint64_t now) {
  if (closing_ || !session_) {
    return;
  }
  std::visit(
      [&](auto& value) {
        using Event = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Event, ConnectionEvent::SendCommand>) {
          // A command before Established is dropped, not held; one that fails to encode is dropped
          // too.
          if (session_->state() != Session::State::Established) {
            return;
          }
          if (auto record = encode_record(Command{std::move(value.payload)}); record.ok()) {
            queue_record(std::move(record).value(), now);
          }
        } else if constexpr (std::is_same_v<Event, ConnectionEvent::CloseWith>) {
          carry_out(session_->close(value.reason), now);
        } else if constexpr (std::is_same_v<Event, ConnectionEvent::AllowAccept>) {
          carry_out(session_->allow_verdict({AllowVerdict::Accepted{}}, now), now);
        } else {
          // A refusal while prompting becomes the refused verdict; in any other state, such as an
          // expiry after the prompt was answered, it closes the session with Shutdown.
          if (session_->state() == Session::State::AllowPrompting) {
            carry_out(session_->allow_verdict({AllowVerdict::Refused{value.outcome}}, now), now);
          } else {
            carry_out(session_->close(GoodbyeReason::Shutdown), now);
          }
        }
      },
      event.value);
}

void SessionTransport::control_sent(std::size_t n, std::uint64_t now) {
  const std::size_t completed = writer_.sent(n);
  // Clamped so that more completions than counted cannot wrap in_flight_ below zero.
  in_flight_ -= std::min(in_flight_, completed);
  // Too many records sent but unacknowledged ends the link with ControlQueueFull.
  if (!closing_ && writer_.unacknowledged() >= kMaxUnacknowledged) {
    close({LinkEnd::ControlQueueFull{}}, now);
    return;
  }
  // After close, each send makes room for hand_over_final to move more of pending_ toward
  // finishing.
  if (closing_) {
    hand_over_final();
  } else {
    hand_over(now);
  }
}

void SessionTransport::close(LinkEnd end, std::uint64_t now) {
  if (closing_) {
    return;
  }
  // Set before any call out, so a call back into close, carry_out or hand_over during the steps
  // below returns at once.
  closing_ = true;
  port_.leave_registry();
  trust_.with([&](TrustState& state) { state.connection_closed(connection_, now); });
  if (session_ && session_->state() != Session::State::Closed) {
    // Only to make it refuse further input; the end reason is ours.
    (void)session_->transport_failed("closed");
  }
  host_.on_closed(link_, end);
  hand_over_final();
}

void SessionTransport::feed_control(ByteView bytes, std::uint64_t now) {
  const SessionActions actions = session_->control_bytes(bytes, now);
  if (trace_) {
    trace("session -> {}", trace_text(actions));
  }
  carry_out(actions, now);
}

void SessionTransport::bytes_on_other_stream(std::uint64_t now) {
  trace("bytes on a stream that is not the control stream");
  carry_out(session_->close(GoodbyeReason::ProtocolError), now);
}

void SessionTransport::carry_out(const SessionActions& actions, std::uint64_t now) {
  for (const SessionAction& action : actions) {
    // An action that closed the link stops the rest of the list.
    if (closing_) {
      return;
    }
    carry_out_one(action, now);
  }
}

void SessionTransport::carry_out_one(const SessionAction& action, std::uint64_t now) {
  using A = SessionAction;
  std::visit(
      [&](const auto& value) {
        using Action = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Action, A::Send>) {
          queue_record(value.record, now);
        } else if constexpr (std::is_same_v<Action, A::PairingRequested>) {
          const OfferStatus status =
              trust_.with([&](TrustState& state) { return state.offer_status(now); });
          // The session's reply to the decision is carried out in turn, nesting carry_out.
          carry_out(session_->pair_decision(pair_decision_for(status, random_()), now), now);
        } else if constexpr (std::is_same_v<Action, A::VerifyPairing>) {
          // Verifying a pairing, taking an allow request and prompting all need the iPad's
          // certificate; without it the link closes.
          if (!peer_) {
            without_certificate(now);
            return;
          }
          const PairVerdict verdict = trust_.with([&](TrustState& state) {
            return state.verify_pairing(peer_->fingerprint, peer_->name, value.method,
                                        value.transcript, value.proof, now);
          });
          host_.on_pairing_result(link_, verdict.outcome, *peer_);
          carry_out(session_->pair_verdict(verdict.outcome, now), now);
        } else if constexpr (std::is_same_v<Action, A::AllowRequested>) {
          if (!peer_) {
            without_certificate(now);
            return;
          }
          const auto taken = trust_.with([&](TrustState& state) {
            return state.take_request(connection_, peer_->fingerprint, value.request.name, now);
          });
          // A request trust would not take is refused with trust's reason; a taken one gets a
          // fresh random challenge.
          const AllowRequestDecision decision =
              taken.ok() ? AllowRequestDecision{AllowRequestDecision::Challenge{random_()}}
                         : AllowRequestDecision{AllowRequestDecision::Refused{taken.error()}};
          carry_out(session_->allow_decision(decision, now), now);
        } else if constexpr (std::is_same_v<Action, A::AllowPrompt>) {
          if (!peer_) {
            without_certificate(now);
            return;
          }
          const bool opened = trust_.with(
              [&](TrustState& state) { return state.prompt(connection_, value.code, now); });
          // When trust opens no prompt, the session hears busy at once and the host is not asked.
          if (opened) {
            host_.on_allow_request(link_, value.name, value.code.value, *peer_);
          } else {
            carry_out(session_->allow_verdict({AllowVerdict::Refused{AllowOutcome::busy()}}, now),
                      now);
          }
        } else if constexpr (std::is_same_v<Action, A::RequestAdmission>) {
          // With no certificate, admission is refused without asking the host.
          const bool allowed = peer_ && host_.on_connected(link_, *peer_);
          carry_out(session_->admit(allowed, now), now);
        } else if constexpr (std::is_same_v<Action, A::Command>) {
          host_.on_control_frame(link_, value.payload, now);
        } else if constexpr (std::is_same_v<Action, A::Pen>) {
          host_.on_datagram(link_, value.sample, now);
        } else if constexpr (std::is_same_v<Action, A::Closed>) {
          close(value.end, now);
        }
        // Paired and Established need nothing more.
      },
      action.value);
}

void SessionTransport::queue_record(Bytes record, std::uint64_t now) {
  // At kMaxPending waiting records the link closes instead of the queue growing.
  if (pending_.size() >= kMaxPending) {
    close({LinkEnd::ControlQueueFull{}}, now);
    return;
  }
  pending_.push_back(std::move(record));
  hand_over(now);
}

void SessionTransport::hand_over(std::uint64_t now) {
  while (!closing_ && in_flight_ < kMaxInFlight && !pending_.empty()) {
    Bytes record = std::move(pending_.front());
    pending_.pop_front();
    // With no control stream yet, a record is discarded rather than held for one.
    if (!control_stream_) {
      // The iPad has no stream to receive it on.
      continue;
    }
    if (!writer_.push(std::move(record))) {
      close({LinkEnd::ControlQueueFull{}}, now);
      return;
    }
    ++in_flight_;
  }
}

void SessionTransport::hand_over_final() {
  if (finished_) {
    return;
  }
  // With no stream to carry them, or a writer that has ended, the waiting records are dropped so
  // finishing is not held up.
  if (!control_stream_ || writer_.ended()) {
    pending_.clear();
  }
  while (!pending_.empty() && writer_.has_room()) {
    writer_.push(std::move(pending_.front()));
    pending_.pop_front();
  }
  // Records left over keep finished_ false; a later control_sent calls this again, and finish goes
  // out only once, after the last record is in the writer.
  if (pending_.empty()) {
    finished_ = true;
    port_.finish();
  }
}

// Closes with a transport end, not a Goodbye reason.
void SessionTransport::without_certificate(std::uint64_t now) {
  close({LinkEnd::Transport{"no certificate"}}, now);
}

}  // namespace tamrin
