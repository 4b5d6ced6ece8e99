// One session driven as a transport might drive it, in any order: control bytes (raw, or whole
// records the session can act on), pen datagrams, timer polls, admission answers, ceremony
// answers, local closes and transport failures, with a clock that moves by the input. Whatever
// happens, Closed comes once in the session's life and last in its batch, nothing follows it, and
// no pen sample or command reaches the host before the link was admitted.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/crypto/hash.hpp"
#include "core/link/session.hpp"
#include "core/wire/record.hpp"
#include "tests/support/pen_bytes.hpp"

namespace {

using namespace tamrin;

// Traps at once, so a broken rule shows up to the fuzzer as a crash at the very check that failed.
void require(bool condition) {
  if (!condition)
    __builtin_trap();
}

// One millisecond in the units of now_; each step moves the clock by 0 to 6000 of these.
constexpr std::uint64_t kMs = 1'000'000;

class Driver {
 public:
  // config() consumes the first input bytes and fills own_ and peer_; they and now_ are declared
  // before session_, so they are ready when the session is built.
  explicit Driver(FuzzedDataProvider& input) : input_(input), session_(config(), now_) {}

  void run() {
    while (input_.remaining_bytes() > 0) {
      // The clock only moves forward, and jumps of up to six seconds let timers both fire and be
      // skipped.
      now_ += input_.ConsumeIntegralInRange<std::uint64_t>(0, 6'000) * kMs;
      // One input value picks among twelve actions; each case then consumes its own further bytes.
      switch (input_.ConsumeIntegralInRange<int>(0, 11)) {
        case 0:
          check(session_.control_bytes(
              input_.ConsumeBytes<std::uint8_t>(input_.ConsumeIntegralInRange<std::size_t>(0, 300)),
              now_));
          break;
        case 1:
          send_record();
          break;
        case 2:
          // Lengths run up to two past the largest datagram, so oversized datagrams are tried too.
          datagram(input_.ConsumeBytes<std::uint8_t>(
              input_.ConsumeIntegralInRange<std::size_t>(0, kPenDatagramMaxSize + 2)));
          break;
        case 3:
          pen_datagram();
          break;
        case 4:
          check(session_.poll(now_));
          break;
        case 5:
          admit(input_.ConsumeBool());
          break;
        case 6:
          // Reasons 1 to 5 are cast straight to GoodbyeReason.
          check(session_.close(static_cast<GoodbyeReason>(input_.ConsumeIntegralInRange(1, 5))));
          break;
        case 7:
          check(session_.transport_failed("gone"));
          break;
        case 8:
          pair_decision();
          break;
        case 9:
          check(session_.pair_verdict(pair_outcome(), now_));
          break;
        case 10:
          allow_decision();
          break;
        case 11:
          allow_verdict();
          break;
      }
    }
  }

 private:
  SessionConfig config() {
    SessionConfig c;
    // low is at least 1 and the high end is drawn from low to 7, so the configured range is never
    // empty or reversed.
    const std::uint8_t low = input_.ConsumeIntegralInRange<std::uint8_t>(1, 7);
    c.versions = {low, input_.ConsumeIntegralInRange<std::uint8_t>(low, 7)};
    // A payload limit of 0 is allowed.
    c.max_datagram_payload = input_.ConsumeIntegralInRange<std::uint16_t>(0, 1500);
    // The binding is left unset, set to kBinding (the only binding a case-7 commitment can match),
    // or made of 0 to 40 input bytes.
    switch (input_.ConsumeIntegralInRange(0, 2)) {
      case 0:
        break;
      case 1:
        c.channel_binding = Bytes(kBinding.begin(), kBinding.end());
        break;
      case 2:
        c.channel_binding = input_.ConsumeBytes<std::uint8_t>(input_.ConsumeIntegralInRange(0, 40));
        break;
    }
    c.trusted = input_.ConsumeBool();
    c.own_fingerprint.bytes.fill(0x11);
    c.peer_fingerprint.bytes.fill(0x22);
    // Copies kept so send_record can build a commitment over the same fingerprints the session
    // holds.
    own_ = c.own_fingerprint;
    peer_ = c.peer_fingerprint;
    return c;
  }

  // When the input runs short, ConsumeBytes returns fewer bytes and the rest of the array stays
  // zero.
  Bytes32 bytes32() {
    Bytes32 out{};
    const auto taken = input_.ConsumeBytes<std::uint8_t>(out.size());
    std::copy(taken.begin(), taken.end(), out.begin());
    return out;
  }

  // Both ends are unconstrained, so reversed or zero ranges reach the session.
  VersionRange versions() {
    return {input_.ConsumeIntegral<std::uint8_t>(), input_.ConsumeIntegral<std::uint8_t>()};
  }

  // A record the session recognises, so that the fuzzer reaches every state without having to
  // find the framing first.
  void send_record() {
    std::optional<Message> message;
    switch (input_.ConsumeIntegralInRange(0, 9)) {
      case 0:
        message = Hello{versions(), input_.ConsumeIntegral<std::uint16_t>()};
        break;
      case 1:
        message = Ping{input_.ConsumeIntegral<std::uint32_t>(), now_};
        break;
      case 2:
        message = Pong{input_.ConsumeIntegral<std::uint32_t>(), now_};
        break;
      case 3:
        message = Goodbye{static_cast<GoodbyeReason>(input_.ConsumeIntegralInRange(1, 5))};
        break;
      case 4:
        message = Command{input_.ConsumeBytes<std::uint8_t>(input_.ConsumeIntegralInRange(1, 256))};
        break;
      case 5:
        message = PairRequest{versions(), input_.ConsumeBool() ? PairMethod::Code : PairMethod::Qr,
                              bytes32()};
        break;
      case 6:
        message = PairProof{bytes32()};
        break;
      case 7: {
        // Either a commitment the reveal below can open, or whatever the input says.
        reveal_nonce_ = bytes32();
        // Hashes the label, peer fingerprint, own fingerprint, kBinding and nonce in that order;
        // it only opens if the session was configured with kBinding.
        const Bytes32 commitment = input_.ConsumeBool()
                                       ? sha256({label_bytes("lintra-allow-commit-v1"), peer_.bytes,
                                                 own_.bytes, kBinding, *reveal_nonce_})
                                       : bytes32();
        message = AllowRequest{versions(), commitment, "Fuzz iPad"};
        break;
      }
      case 8:
        // Without an earlier AllowRequest, the reveal carries a nonce taken from the input.
        message = AllowReveal{reveal_nonce_.value_or(bytes32())};
        break;
      case 9: {
        test::DatagramFields fields;
        // Shares sequence_ with pen_datagram, so control-channel pen transitions and datagrams
        // draw from one counter.
        fields.sequence = ++sequence_;
        fields.timestamp = now_;
        message = PenTransition{test::datagram_bytes(fields)};
        break;
      }
    }
    auto record = encode_record(*message);
    // A record that fails to encode reaches the session not at all and is not checked.
    if (record.ok())
      check(session_.control_bytes(*record, now_));
  }

  void pen_datagram() {
    // A step of 0 repeats the last sequence number, so duplicates are tried.
    sequence_ += input_.ConsumeIntegralInRange<std::uint64_t>(0, 5);
    const std::size_t history = input_.ConsumeIntegralInRange<std::size_t>(0, 3);
    // The v2 form needs sequence_ above history: with sequence 2 and history 3 it falls back to
    // v1, and v1 turns a sequence of 0 into 1.
    datagram(input_.ConsumeBool() && sequence_ > history
                 ? test::datagram_v2(sequence_, now_, history)
                 : test::datagram_v1(std::max<std::uint64_t>(sequence_, 1), now_));
  }

  void datagram(const Bytes& bytes) {
    const DatagramResult result = session_.datagram(bytes, now_);
    // Datagram results do not go through check(); the one rule is that released samples need an
    // admitted, open link.
    if (!released_samples(result).empty())
      require(established_ && !closed_);
  }

  void admit(bool allowed) {
    // Established is legal only inside this call and only for a yes; admitting_ is false for a no
    // and reset afterwards, so Established from any other call fails check.
    admitting_ = allowed;
    check(session_.admit(allowed, now_));
    admitting_ = false;
  }

  void pair_decision() {
    switch (input_.ConsumeIntegralInRange(0, 2)) {
      case 0:
        check(session_.pair_decision(PairDecision{PairDecision::Challenge{bytes32()}}, now_));
        break;
      case 1:
        check(session_.pair_decision(PairDecision{PairDecision::NoOffer{}}, now_));
        break;
      case 2:
        check(session_.pair_decision(
            PairDecision{PairDecision::LockedOut{input_.ConsumeIntegral<std::uint64_t>()}}, now_));
        break;
    }
  }

  PairOutcome pair_outcome() {
    switch (input_.ConsumeIntegralInRange(0, 6)) {
      case 0:
        return PairOutcome::accepted(bytes32());
      case 1:
        // Wrong-code attempts run from 0 to 4.
        return PairOutcome::wrong_code(input_.ConsumeIntegralInRange<std::uint8_t>(0, 4));
      case 2:
        return PairOutcome::no_offer();
      case 3:
        return PairOutcome::locked_out(input_.ConsumeIntegral<std::uint8_t>());
      case 4:
        return PairOutcome::book_full();
      case 5:
        return PairOutcome::version_unsupported();
      default:
        return PairOutcome::storage_failed();
    }
  }

  AllowOutcome allow_refusal() {
    switch (input_.ConsumeIntegralInRange(0, 7)) {
      case 0:
        return AllowOutcome::declined();
      case 1:
        return AllowOutcome::busy();
      case 2:
        return AllowOutcome::not_listening();
      case 3:
        return AllowOutcome::cooling_down(input_.ConsumeIntegral<std::uint8_t>());
      case 4:
        return AllowOutcome::expired();
      case 5:
        return AllowOutcome::book_full();
      case 6:
        return AllowOutcome::version_unsupported();
      default:
        return AllowOutcome::storage_failed();
    }
  }

  void allow_decision() {
    if (input_.ConsumeBool())
      check(session_.allow_decision(
          AllowRequestDecision{AllowRequestDecision::Challenge{bytes32()}}, now_));
    else
      check(session_.allow_decision(
          AllowRequestDecision{AllowRequestDecision::Refused{allow_refusal()}}, now_));
  }

  void allow_verdict() {
    if (input_.ConsumeBool())
      check(session_.allow_verdict(AllowVerdict{AllowVerdict::Accepted{}}, now_));
    else
      check(session_.allow_verdict(AllowVerdict{AllowVerdict::Refused{allow_refusal()}}, now_));
  }

  // The rules every batch keeps, whatever the input.
  void check(const SessionActions& actions) {
    // After Closed, every later call must return nothing and leave the session Closed with an end
    // record.
    if (closed_) {
      require(actions.empty());
      require(session_.state() == Session::State::Closed && session_.end() != nullptr);
      return;
    }
    for (std::size_t i = 0; i < actions.size(); ++i) {
      const SessionAction::Value& value = actions[i].value;
      if (std::holds_alternative<SessionAction::Closed>(value)) {
        // Closed must be the last action of its batch.
        require(i + 1 == actions.size());
        closed_ = true;
      } else if (const auto* request = std::get_if<SessionAction::RequestAdmission>(&value)) {
        // Keeps the link from the latest request, replacing any earlier one.
        admission_asked_ = request->negotiated;
      } else if (const auto* established = std::get_if<SessionAction::Established>(&value)) {
        // Only the host's yes to the link it was asked about admits it, and only once.
        require(admitting_ && !established_);
        require(admission_asked_ && established->negotiated == *admission_asked_);
        established_ = true;
      } else if (std::holds_alternative<SessionAction::Pen>(value) ||
                 std::holds_alternative<SessionAction::Command>(value)) {
        require(established_);
      }
    }
    // Checked after every batch: Closed state and a non-null end() hold exactly when a Closed
    // action has been seen.
    require((session_.state() == Session::State::Closed) == closed_);
    require((session_.end() != nullptr) == closed_);
  }

  // A fixed 32-byte binding built at compile time, distinct from an unset or all-zero one.
  static constexpr Bytes32 kBinding = [] {
    Bytes32 b{};
    for (std::size_t i = 0; i < b.size(); ++i)
      b[i] = static_cast<std::uint8_t>(0xB0 + i);
    return b;
  }();

  FuzzedDataProvider& input_;
  // The clock starts at 10,000 ms rather than zero.
  std::uint64_t now_ = 10'000 * kMs;
  PeerFingerprint own_;
  PeerFingerprint peer_;
  Session session_;
  bool admitting_ = false;
  bool established_ = false;
  // Empty until the session asks for admission.
  std::optional<LinkNegotiated> admission_asked_;
  bool closed_ = false;
  std::uint64_t sequence_ = 0;
  // Empty until an AllowRequest is sent in case 7.
  std::optional<Bytes32> reveal_nonce_;
};

}  // namespace

// An input builds and drops many small buffers (records, datagrams, action lists). Under the
// default 256 MB quarantine each new one lands on fresh pages, which costs more than the session
// itself; 16 MB still holds far more than one input frees, so a use after free is still caught.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=16";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // Each input runs on a fresh driver and session, so no state crosses inputs.
  Driver(input).run();
  return 0;
}
