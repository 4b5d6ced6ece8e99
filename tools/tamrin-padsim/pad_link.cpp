/*
 * Drives one simulated iPad connection from the QUIC handshake to its end. start opens the client,
 * and on_confirmed builds a PadSession and opens the control stream. A pairing or allow ceremony
 * or a Hello then follows, and an accepted Hello hands control to the PadPlan, which calls back
 * into drawing, load and finish. Session output always passes through carry_out, which sends
 * records and reacts to events. Every way out reaches end, which runs once behind finished_,
 * cancels timers and reports the exit status.
 */
#include "tools/tamrin-padsim/pad_link.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <utility>

#include "core/crypto/random.hpp"
#include "core/link/datagram_acceptance.hpp"
#include "core/overloaded.hpp"
#include "core/wire/record.hpp"
#include "tools/tamrin-padsim/answer_frames.hpp"
#include "tools/tamrin-padsim/garbage_flood.hpp"
#include "tools/tamrin-padsim/pen_encoding.hpp"
#include "tools/tamrin-padsim/report_lines.hpp"

namespace tamrin::padsim {
namespace {

using namespace std::chrono_literals;

// The connector gives up on a handshake after 5 s; waiting a little longer shows its verdict.
constexpr auto kHandshakeLimit = 10s;
// How long a stalled handshake is held when no hold time was given.
constexpr auto kStallDefault = 7s;
// Pace of session polling while an allow prompt is open.
constexpr auto kPollInterval = 100ms;
// PenTransition exists from this version on.
constexpr std::uint8_t kPenTransitionVersion = 3;

// A fresh random nonce for each ceremony request.
Bytes32 random_nonce() {
  Bytes32 nonce;
  fill_random(nonce);
  return nonce;
}

}  // namespace

// The plan is built with a reference to this link, because it calls back into it for drawing, load
// and finishing.
PadLink::PadLink(asio::io_context& io, const Options& options, const PadIdentity& identity,
                 std::string label, LineSink lines, std::function<void()> ready,
                 std::function<void(ExitStatus)> done)
    : io_(io),
      options_(options),
      identity_(identity),
      label_(std::move(label)),
      lines_(std::move(lines)),
      ready_(std::move(ready)),
      done_(std::move(done)),
      plan_(io, options, *this),
      poll_timer_(io),
      handshake_timer_(io) {}

PadLink::~PadLink() = default;

// Each line carries the link's label, so output from several connections can be told apart.
void PadLink::print(const std::string& line) {
  lines_(label_ + line);
}

void PadLink::start() {
  QuicClientConfig config;
  config.remote = {asio::ip::make_address(options_.host), options_.port};
  // With no_cert the client offers no certificate at all, so the connector sees a peer without an
  // identity.
  if (!options_.no_cert) {
    config.certificate = identity_.certificate;
    config.private_key = Bytes(identity_.pkcs8.view().begin(), identity_.pkcs8.view().end());
  }
  config.alpn = options_.alpn;
  config.pinned = options_.fingerprint;
  // With no explicit fingerprint the offer's fingerprint pins the server. The parse result is
  // dereferenced directly, so the offer text must parse.
  if (!config.pinned && options_.offer)
    config.pinned = parse_offer_text(*options_.offer)->fingerprint;
  config.stall_handshake = options_.stall_handshake;
  // Bursts ask the client to pack several datagrams per packet.
  config.datagram_per_packet = options_.burst > 1;

  // A client that cannot even be created ends the run at once as a connect failure.
  auto client = QuicClient::connect(io_, std::move(config), *this);
  if (!client) {
    print("handshake-failed reason=" + client.error());
    end(ExitStatus::ConnectFailed);
    return;
  }
  client_ = std::move(client.value());
  // A stalled handshake reports ready so the caller can go on, then ends as a success after
  // hold_seconds (2.5 gives 2.5 s in nanoseconds) or after 7 s.
  if (options_.stall_handshake) {
    print("stalled");
    report_ready();
    const auto hold = options_.hold_seconds > 0
                          ? std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::duration<double>(options_.hold_seconds))
                          : std::chrono::nanoseconds(kStallDefault);
    plan_.after(hold, [this] { end(ExitStatus::Success); });
    return;
  }
  handshake_timer_.expires_after(kHandshakeLimit);
  // The timeout is ignored if the timer was cancelled, a session already exists or the run has
  // finished.
  handshake_timer_.async_wait([this](const asio::error_code& error) {
    if (error || session_ || finished_)
      return;
    print("handshake-failed reason=timeout");
    end(ExitStatus::ConnectFailed);
  });
}

void PadLink::on_confirmed() {
  handshake_timer_.cancel();
  // A server without a fingerprint yields a default-constructed one, which is then printed and
  // used as is.
  const PeerFingerprint connector = client_->server_fingerprint().value_or(PeerFingerprint{});
  print(fmt::format("connected fingerprint={} own={}", full_text(connector),
                    full_text(identity_.fingerprint)));
  // The session gets the version range, payload limit, both fingerprints, the channel binding and
  // the device name.
  session_.emplace(PadConfig{options_.versions, options_.max_datagram_payload,
                             identity_.fingerprint, connector, client_->channel_binding(),
                             options_.name});
  auto stream = client_->open_bidi_stream();
  if (!stream) {
    print("fault cannot open the control stream: " + stream.error());
    close_with(ExitStatus::ConnectFailed);
    return;
  }
  control_stream_ = stream.value();
  // Silent from the first Ping on, so the connector's 5 s count starts at admission.
  session_->set_answer_pings(!options_.silent);
  start_ceremony_or_hello();
}

// Precedence is code, then offer, then allow, then Hello, and with none of them an immediate
// Goodbye. A code that does not match the fingerprint is only noted, and pairing still goes ahead.
void PadLink::start_ceremony_or_hello() {
  const PeerFingerprint connector = client_->server_fingerprint().value_or(PeerFingerprint{});
  if (options_.code) {
    if (!code_matches(*options_.code, connector))
      print("note code check does not match the connector's fingerprint");
    send_record(session_->request_pairing(
        PairMethod::Code, pairing_keys_from_code(options_.code->code_random), random_nonce()));
  } else if (options_.offer) {
    const auto offer = parse_offer_text(*options_.offer);
    send_record(session_->request_pairing(PairMethod::Qr, pairing_keys_from_secret(offer->secret),
                                          random_nonce()));
  } else if (options_.allow) {
    const Bytes32 nonce = random_nonce();
    if (options_.show_allow_secrets)
      print(fmt::format("allow-secrets ipad-nonce={:02x} channel-binding={:02x}",
                        fmt::join(nonce, ""), fmt::join(client_->channel_binding(), "")));
    // Only the allow ceremony polls the session, since that is where the iPad's own Pings keep the
    // prompt alive.
    send_record(session_->request_allow(nonce));
    poll_session();
  } else if (options_.hello) {
    say_hello();
  } else {
    say_goodbye();
  }
}

void PadLink::poll_session() {
  // The iPad keeps the allow prompt alive with its own Pings.
  poll_timer_.expires_after(kPollInterval);
  // The timer is re-armed only while the session is in an allow state, so polling stops by itself
  // once the allow is answered.
  poll_timer_.async_wait([this](const asio::error_code& error) {
    if (error || finished_ || !session_)
      return;
    carry_out(session_->poll(monotonic_now()));
    const auto state = session_->state();
    if (state == PadSession::State::AllowRequested || state == PadSession::State::AllowRevealed)
      poll_session();
  });
}

void PadLink::say_hello() {
  send_record(session_->hello());
}

// A record that fails to encode is reported and dropped, and the connection stays open.
void PadLink::send_record(Result<Bytes, WireError> record) {
  if (!record) {
    print("fault cannot encode a record: " + display_text(record.error()));
    return;
  }
  client_->send_stream(control_stream_, std::move(record.value()));
}

void PadLink::send_frame(const Bytes& frame) {
  send_record(session_->command(frame));
}

void PadLink::on_stream_data(std::int64_t stream_id, ByteView data, bool fin) {
  if (finished_ || !session_)
    return;
  // Data on any other stream is reported but never reaches the session.
  if (stream_id != control_stream_) {
    print(fmt::format("fault data on stream {}", stream_id));
    return;
  }
  carry_out(session_->control_bytes(data, monotonic_now()));
  // A finished control stream closes the link unless the session already closed, and keeps any
  // status set earlier, such as a protocol fault.
  if (fin && !finished_ && session_->state() != PadSession::State::Closed) {
    print("closed by=connector reason=control stream finished");
    close_with(status_.value_or(ExitStatus::ClosedByConnector));
  }
}

void PadLink::on_datagram(ByteView data) {
  print(fmt::format("datagram bytes={}", data.size()));
}

// Records are sent before events are handled. Event handling stops as soon as an event has
// finished the run.
void PadLink::carry_out(PadOutput out) {
  for (Bytes& record : out.records)
    client_->send_stream(control_stream_, std::move(record));
  for (PadEvent& event : out.events) {
    if (finished_)
      return;
    std::visit(
        Overloaded{
            [&](const PadEvent::HelloAnswered& e) {
              print(hello_ack_line(e.ack));
              if (e.ack.result == HelloResult::Accepted) {
                report_ready();
                start_plan();
              } else {
                // A refused Hello closes with HelloRefused and never starts the plan.
                close_with(ExitStatus::HelloRefused);
              }
            },
            [&](const PadEvent::PairAnswered& e) {
              print(pair_result_line(e.outcome, e.confirmed));
              if (e.outcome.is_accepted() && e.confirmed) {
                // The ceremony continues only when the outcome is accepted and the confirmation
                // held; otherwise it closes as a pairing failure.
                options_.hello ? say_hello() : say_goodbye();
              } else {
                close_with(ExitStatus::PairingFailed);
              }
            },
            [&](const PadEvent::AllowCodeShown& e) { print("allow-code " + display_text(e.code)); },
            [&](const PadEvent::AllowAnswered& e) {
              print(allow_result_line(e.outcome, e.confirmed));
              if (e.outcome.is_accepted() && e.confirmed) {
                options_.hello ? say_hello() : say_goodbye();
              } else {
                close_with(ExitStatus::PairingFailed);
              }
            },
            [&](const PadEvent::PingAnswered&) { ++pings_; },
            [&](const PadEvent::CommandReceived& e) { print(describe_connector_frame(e.payload)); },
            [&](const PadEvent::GoodbyeReceived& e) {
              print(goodbye_line(e.reason));
              close_with(ExitStatus::ClosedByConnector);
            },
            [&](const PadEvent::Fault& e) {
              print("fault " + e.text);
              // A fault records ProtocolFault, then closes once the control stream is acknowledged
              // or the tries run out.
              status_ = ExitStatus::ProtocolFault;
              wait_for_acknowledgement(25);
            },
        },
        event.value);
  }
}

// Transport faults run before the plan's own actions, and the load runs after them. Each step
// calls plan_.next to hand control back.
void PadLink::start_plan() {
  PadPlan::TransportSteps steps;
  if (options_.second_stream_data)
    steps.before_actions.push_back([this] {
      if (auto stream = client_->open_bidi_stream())
        client_->send_stream(stream.value(), encode_record(Ping{1, monotonic_now()}).value());
      else
        print("fault cannot open a second stream: " + stream.error());
      plan_.next();
    });
  if (options_.uni_stream_data)
    steps.before_actions.push_back([this] {
      if (auto stream = client_->open_uni_stream())
        client_->send_stream(stream.value(), Bytes{0x01});
      else
        print("fault cannot open a unidirectional stream: " + stream.error());
      plan_.next();
    });
  if (options_.open_streams > 0)
    steps.before_actions.push_back([this] {
      open_empty_streams();
      plan_.next();
    });
  if (options_.load_count)
    steps.after_actions.push_back([this] {
      // The load uses the plain V1 form with no payload limit, and the malformed generator's state
      // is seeded from the shaper's seed.
      load_start_ = std::chrono::steady_clock::now();
      pen_stream_.emplace(DatagramForm::V1);
      malformed_state_ = options_.shaper.seed;
      send_load(0);
    });
  plan_.start(std::move(steps));
}

// A bidirectional stream is tried first, then a unidirectional one. Each stream is finished at
// once with no data, and the loop stops at the first failure.
void PadLink::open_empty_streams() {
  for (std::uint32_t i = 0; i < options_.open_streams; ++i) {
    auto stream = client_->open_bidi_stream();
    if (!stream)
      stream = client_->open_uni_stream();
    if (!stream) {
      print("fault no stream credit left: " + stream.error());
      return;
    }
    client_->finish_stream(stream.value());
  }
}

void PadLink::send_datagram(Bytes datagram) {
  // The shaper returns zero or more datagrams for each one pushed, and each of them is handed on.
  for (Bytes& shaped : shaper_->push(std::move(datagram)))
    hand_datagram(std::move(shaped));
}

// Sequences are recorded only for datagrams that actually leave the shaper. Those that do not
// decode are still sent but not counted.
void PadLink::hand_datagram(Bytes datagram) {
  // Which samples this datagram carries, for the loss figures.
  if (auto decoded = decode_pen_datagram(datagram); decoded.ok()) {
    const auto mark = [](std::vector<bool>& seen, std::uint64_t sequence) {
      if (seen.size() <= sequence)
        seen.resize(sequence + 1);
      seen[sequence] = true;
    };
    mark(own_sent_, decoded->sequence);
    mark(carried_, decoded->sequence);
    if (decoded->history)
      for (const auto& entry : decoded->history->view())
        mark(carried_, entry.sequence);
  }
  client_->send_datagram(std::move(datagram));
  ++datagrams_;
}

// Example: with five samples and datagrams 1, 2, 4 and 5 handed on, sequence 3 is lost; if
// datagram 4's history repeated 3, then carried is 1 and uncovered is 0.
void PadLink::print_loss_figures() {
  // lost: samples whose own datagram never left; carried: of those, the ones a later datagram's
  // history repeated; uncovered: the rest; reliable: uncovered ones a PenTransition carried.
  std::uint64_t lost = 0, carried = 0, reliable = 0;
  const std::uint64_t sequences = pen_stream_->last_sequence();
  const auto at = [](const std::vector<bool>& seen, std::uint64_t sequence) {
    return sequence < seen.size() && seen[sequence];
  };
  for (std::uint64_t sequence = 1; sequence <= sequences; ++sequence) {
    if (at(own_sent_, sequence))
      continue;
    ++lost;
    if (at(carried_, sequence))
      ++carried;
    else if (at(transition_sent_, sequence))
      ++reliable;
  }
  print(fmt::format("loss samples={} lost={} carried={} uncovered={} reliable={} dropped={}",
                    sequences, lost, carried, lost - carried, reliable,
                    client_->datagrams_dropped()));
}

// History is used only from link version kPenHistoryMinLinkVersion and a payload larger than a V1
// datagram. An explicit datagram form always wins.
void PadLink::begin_drawing() {
  // Version 2 needs the link version for history and one byte more than a bare sample.
  const bool history_fits = session_->version().value_or(1) >= kPenHistoryMinLinkVersion &&
                            session_->max_datagram_payload() > kPenDatagramV1Size;
  pen_stream_.emplace(
      options_.datagram.value_or(history_fits ? DatagramForm::V2 : DatagramForm::V1),
      session_->max_datagram_payload());
  shaper_.emplace(options_.shaper);
}

void PadLink::send_pen_sample(std::size_t, const PenSample& sample) {
  const std::uint64_t now = monotonic_now();
  const PenSampleBytes bytes = encode_pen_sample(sample);
  send_datagram(pen_stream_->next(bytes, now));
  // Only the release sample also goes as a reliable PenTransition, and only from link version 3.
  // Its sequence is marked so the loss figures can count it as reliable.
  if (is_releasing(sample.phase) && session_->version().value_or(1) >= kPenTransitionVersion) {
    // The release also travels reliably; the connector drops whichever copy comes second.
    send_record(session_->pen_transition(
        encode_pen_datagram(pen_stream_->last_sequence(), now, bytes, std::nullopt)));
    ++transitions_;
    if (transition_sent_.size() <= pen_stream_->last_sequence())
      transition_sent_.resize(pen_stream_->last_sequence() + 1);
    transition_sent_[pen_stream_->last_sequence()] = true;
  }
}

void PadLink::end_drawing(std::size_t samples) {
  // Datagrams the shaper still holds are sent before the count, so datagrams_ includes them.
  for (Bytes& held : shaper_->flush())
    hand_datagram(std::move(held));
  print(fmt::format("sent samples={} datagrams={} transitions={}", samples, datagrams_,
                    transitions_));
  // Loss figures are printed only when the shaper was set to drop datagrams.
  if (options_.shaper.loss > 0)
    print_loss_figures();
}

// Unpaced, the loop fills the client's queue up to 256 and tries again 200 µs later. Paced, it
// sends one datagram per call and schedules the next at load_start_ plus index/rate, so at 1000/s
// index 3 is due 3 ms after the start. The summary waits until the queue has drained.
void PadLink::send_load(std::uint64_t index) {
  // As fast as the congestion window allows, or one datagram per tick at the asked rate.
  constexpr std::size_t kQueueLimit = 256;
  const std::uint64_t total = *options_.load_count;
  const bool paced = options_.load_rate > 0;
  while (index < total && client_->datagrams_queued() < kQueueLimit) {
    PenSample sample;
    sample.sample_number = static_cast<std::uint32_t>(index + 1);
    sample.phase = PenPhase::Hover;
    // x cycles from 0 to 0.999 every 1000 samples while y stays fixed.
    sample.x = static_cast<float>(static_cast<double>(index % 1000) / 1000.0);
    sample.y = 0.5f;
    // Stamped with the monotonic clock at sending: a receiver on this machine reads the same
    // clock at arrival and gets the one-way latency.
    client_->send_datagram(options_.malformed
                               ? malformed_pen_datagram(malformed_state_)
                               : pen_stream_->next(encode_pen_sample(sample), monotonic_now()));
    ++index;
    if (paced)
      break;
  }
  if (index < total || client_->datagrams_queued() > 0) {
    const auto due =
        paced && index < total
            ? load_start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(index / options_.load_rate))
            : std::chrono::steady_clock::now() + 200us;
    plan_.at(due, [this, index] { send_load(index); });
    return;
  }
  // The rate is the total over elapsed time, so 10000 datagrams in 2 s prints 5000.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - load_start_).count();
  print(fmt::format("sent load={} handed={} dropped={} seconds={:.3f} rate={:.0f}", total,
                    client_->datagrams_sent(), client_->datagrams_dropped(), seconds,
                    seconds > 0 ? static_cast<double>(total) / seconds : 0.0));
  plan_.next();
}

void PadLink::finish() {
  say_goodbye();
}

void PadLink::say_goodbye() {
  // A Goodbye goes at most once, whether it comes from the plan, a ceremony or a skipped Hello.
  if (goodbye_sent_ || finished_)
    return;
  goodbye_sent_ = true;
  client_->send_stream(control_stream_, session_->goodbye(GoodbyeReason::UserDisconnect));
  wait_for_acknowledgement(25);
}

// Polls every 20 ms; 25 tries bound the wait to about 500 ms, after which the connection closes
// anyway.
void PadLink::wait_for_acknowledgement(int tries_left) {
  // The Goodbye must reach the connector before the connection closes under it.
  if (finished_)
    return;
  if (client_->stream_acknowledged(control_stream_) || tries_left == 0) {
    client_->close();
    return;
  }
  plan_.after(20ms, [this, tries_left] { wait_for_acknowledgement(tries_left - 1); });
}

// The status is kept for on_closed, which reports it when the close arrives.
void PadLink::close_with(ExitStatus status) {
  status_ = status;
  client_->close();
}

void PadLink::on_closed(const QuicEnd& end_of_connection) {
  if (finished_)
    return;
  // Without a session the handshake never completed, so any close counts as a connect failure.
  if (!session_) {
    print("handshake-failed reason=" + end_of_connection.text);
    end(ExitStatus::ConnectFailed);
    return;
  }
  // A close from this side is a success unless a status was recorded; a close from the connector
  // defaults to ClosedByConnector.
  if (end_of_connection.kind == QuicEnd::Kind::Local) {
    print(fmt::format("closed by=padsim pings={}", pings_));
    end(status_.value_or(ExitStatus::Success));
    return;
  }
  print(fmt::format("closed by=connector reason={} pings={}", end_of_connection.text, pings_));
  end(status_.value_or(ExitStatus::ClosedByConnector));
}

void PadLink::end(ExitStatus status) {
  if (finished_)
    return;
  finished_ = true;
  // A run that ends before the connection did (a handshake that never finished, a stall) must
  // not keep the I/O context alive.
  if (client_)
    client_->abandon();
  plan_.stop();
  poll_timer_.cancel();
  handshake_timer_.cancel();
  report_ready();
  done_(status);
}

void PadLink::report_ready() {
  // The callback is cleared before it is called, so ready is reported at most once.
  if (ready_)
    std::exchange(ready_, nullptr)();
}

}  // namespace tamrin::padsim
