// The simulated iPad talks to the connector's own session and pairing checks in process: every
// record it sends must be one the connector accepts, and every value it derives must agree with
// what the connector derives.
#include "tools/tamrin-padsim/pad_session.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "core/link/session.hpp"
#include "core/pairing/allow_transcript.hpp"
#include "core/pairing/code_offer.hpp"
#include "core/pairing/offer_text.hpp"
#include "core/pairing/pairing_code.hpp"
#include "core/wire/record.hpp"
#include "tools/tamrin-padsim/pairing_input.hpp"
#include "tools/tamrin-padsim/pen_encoding.hpp"

namespace tamrin::padsim {
namespace {

// Times are nanoseconds, as the one-second steps of 1'000'000'000 below show, so the conversations
// start at 10 s.
constexpr std::uint64_t kStart = 10'000'000'000;

// Fills all bytes with one value, so each test party gets a distinct, recognisable fingerprint.
PeerFingerprint fingerprint(std::uint8_t fill) {
  PeerFingerprint fp;
  fp.bytes.fill(fill);
  return fp;
}

Bytes32 bytes32(std::uint8_t fill) {
  Bytes32 value;
  value.fill(fill);
  return value;
}

// The pad's config below swaps these two, because each side names itself first and its peer
// second.
const PeerFingerprint kConnector = fingerprint(0xC0);
const PeerFingerprint kIpad = fingerprint(0x1A);
const Bytes32 kBinding = bytes32(0xB1);

// The connector's session with the answers its transport would give, and the pad on the other
// end of the control stream.
struct Conversation {
  // The session accepts versions 1 to 7 and datagrams up to 1200 bytes, with the given binding and
  // trust. The pad gets the same binding and maximum but its own version range. The offer opens
  // with random 0x0ABCDEF and a secret of 0x5E bytes, the values the pairing tests derive their
  // code and offer text from.
  explicit Conversation(bool trusted = false, VersionRange pad_versions = {1, 7})
      : session(
            SessionConfig{
                {1, 7}, 1200, Bytes(kBinding.begin(), kBinding.end()), trusted, kConnector, kIpad},
            kStart),
        pad(PadConfig{pad_versions, 1200, kIpad, kConnector, kBinding, "Test iPad"}) {
    offer.open(kConnector, "Desk", kStart, 0x0ABCDEF, Secret32(Bytes(32, 0x5E)));
  }

  // Records from the pad to the session; what the session sends back goes to the pad.
  void to_session(const Bytes& record) { carry_out(session.control_bytes(record, now)); }

  // Carries records back and forth until neither side has more to send. Each Send goes to the pad,
  // and every record the pad answers with goes back to the session through to_session, recursing.
  // Wherever the session would wait on the host, it is answered at once: a pairing request gets
  // challenge 0x77, the proof is checked by the CodeOffer, an allow request gets challenge 0x88,
  // the prompt is accepted, and admission is granted. Any other action is ignored here.
  void carry_out(const SessionActions& actions) {
    for (const SessionAction& action : actions) {
      if (auto* send = std::get_if<SessionAction::Send>(&action.value)) {
        PadOutput out = pad.control_bytes(send->record, now);
        for (PadEvent& event : out.events)
          events.push_back(std::move(event));
        for (const Bytes& record : out.records)
          to_session(record);
      } else if (std::get_if<SessionAction::PairingRequested>(&action.value)) {
        carry_out(session.pair_decision({PairDecision::Challenge{bytes32(0x77)}}, now));
      } else if (auto* verify = std::get_if<SessionAction::VerifyPairing>(&action.value)) {
        // The offer's check gives either the accepted result or the refusal, such as a wrong code
        // with its attempts left; either becomes the session's verdict.
        auto checked = offer.check_proof(verify->method, verify->transcript, verify->proof, now);
        carry_out(session.pair_verdict(
            checked ? PairOutcome::accepted(checked.value()) : checked.error(), now));
      } else if (std::get_if<SessionAction::AllowRequested>(&action.value)) {
        carry_out(session.allow_decision({AllowRequestDecision::Challenge{bytes32(0x88)}}, now));
      } else if (auto* prompt = std::get_if<SessionAction::AllowPrompt>(&action.value)) {
        // Keeps the code the connector would show, so a test can compare it with the one the pad
        // shows.
        prompted = prompt->code;
        carry_out(session.allow_verdict({AllowVerdict::Accepted{}}, now));
      } else if (std::get_if<SessionAction::RequestAdmission>(&action.value)) {
        carry_out(session.admit(true, now));
      }
    }
  }

  // Searches from the newest event back and returns nullptr when no event of type E came.
  template <class E>
  const E* last_event() const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (auto* event = std::get_if<E>(&it->value))
        return event;
    return nullptr;
  }

  std::uint64_t now = kStart;
  Session session;
  PadSession pad;
  CodeOffer offer;
  std::vector<PadEvent> events;
  std::optional<AllowCode> prompted;
};

TEST(PadSession, PairsByCodeThenSaysHelloAndAnswersTheFirstPing) {
  Conversation c;
  // The code text is built from the offer's random half and a check derived from the connector's
  // fingerprint. Parsing gives back the random half, from which the pad derives its pairing keys.
  const auto typed = parse_code(code_text(0x0ABCDEF, code_check(0x0ABCDEF, kConnector)));
  ASSERT_TRUE(typed);
  c.to_session(c.pad
                   .request_pairing(PairMethod::Code, pairing_keys_from_code(typed->code_random),
                                    bytes32(0x11))
                   .value());
  const auto* paired = c.last_event<PadEvent::PairAnswered>();
  ASSERT_NE(paired, nullptr);
  EXPECT_TRUE(paired->outcome.is_accepted());
  EXPECT_TRUE(paired->confirmed);
  EXPECT_TRUE(c.session.trusted());
  EXPECT_EQ(c.pad.state(), PadSession::State::Idle);

  c.to_session(c.pad.hello().value());
  const auto* hello = c.last_event<PadEvent::HelloAnswered>();
  ASSERT_NE(hello, nullptr);
  EXPECT_EQ(hello->ack.result, HelloResult::Accepted);
  EXPECT_EQ(c.pad.state(), PadSession::State::Established);
  // Both sides accept 1 to 7, so the highest common version, 7, is chosen.
  EXPECT_EQ(c.pad.version(), 7);
  EXPECT_EQ(c.session.state(), Session::State::Established);
  // The session's first Ping came with the HelloAck and the pad's Pong went back.
  ASSERT_NE(c.last_event<PadEvent::PingAnswered>(), nullptr);
  // The first Ping the session sends carries number 1.
  EXPECT_EQ(c.last_event<PadEvent::PingAnswered>()->ping.number, 1u);
}

TEST(PadSession, PairsWithTheScannedOfferSecret) {
  Conversation c;
  const auto offer = parse_offer_text(offer_text(kConnector, Secret32(Bytes(32, 0x5E)), "Desk"));
  ASSERT_TRUE(offer);
  c.to_session(
      c.pad.request_pairing(PairMethod::Qr, pairing_keys_from_secret(offer->secret), bytes32(0x12))
          .value());
  const auto* paired = c.last_event<PadEvent::PairAnswered>();
  ASSERT_NE(paired, nullptr);
  EXPECT_TRUE(paired->outcome.is_accepted());
  EXPECT_TRUE(paired->confirmed);
}

TEST(PadSession, WrongCodeIsRefusedAndEndsTheLink) {
  Conversation c;
  // One more than the offer's random half gives keys whose proof cannot match.
  c.to_session(
      c.pad.request_pairing(PairMethod::Code, pairing_keys_from_code(0x0ABCDEF + 1), bytes32(0x13))
          .value());
  const auto* paired = c.last_event<PadEvent::PairAnswered>();
  ASSERT_NE(paired, nullptr);
  // The refusal reports 4 attempts left, and both sides close.
  EXPECT_EQ(paired->outcome, PairOutcome::wrong_code(4));
  EXPECT_FALSE(paired->confirmed);
  EXPECT_EQ(c.pad.state(), PadSession::State::Closed);
  EXPECT_EQ(c.session.state(), Session::State::Closed);
}

TEST(PadSession, AllowCeremonyShowsTheConnectorsCodeAndChecksTheConfirmation) {
  Conversation c;
  c.to_session(c.pad.request_allow(bytes32(0x21)).value());
  const auto* shown = c.last_event<PadEvent::AllowCodeShown>();
  ASSERT_NE(shown, nullptr);
  ASSERT_TRUE(c.prompted);
  // The code the pad shows equals the one the connector prompted with.
  EXPECT_EQ(shown->code, *c.prompted);
  const auto* answered = c.last_event<PadEvent::AllowAnswered>();
  ASSERT_NE(answered, nullptr);
  EXPECT_TRUE(answered->outcome.is_accepted());
  EXPECT_TRUE(answered->confirmed);
  EXPECT_TRUE(c.session.trusted());

  c.to_session(c.pad.hello().value());
  EXPECT_EQ(c.pad.state(), PadSession::State::Established);
}

TEST(PadSession, KeepsTheAllowPromptAliveWithItsOwnPings) {
  Conversation c;
  // Stop before the verdict: the session is prompting and waits for the user.
  const Bytes request = c.pad.request_allow(bytes32(0x22)).value();
  SessionActions actions = c.session.control_bytes(request, c.now);
  ASSERT_TRUE(std::get_if<SessionAction::AllowRequested>(&actions.at(0).value));
  actions = c.session.allow_decision({AllowRequestDecision::Challenge{bytes32(0x88)}}, c.now);
  const auto& challenge = std::get<SessionAction::Send>(actions.at(0).value).record;
  PadOutput out = c.pad.control_bytes(challenge, c.now);
  actions = c.session.control_bytes(out.records.at(0), c.now);
  ASSERT_EQ(c.session.state(), Session::State::AllowPrompting);

  // Just under one second after the prompt the pad has nothing to send.
  EXPECT_TRUE(c.pad.poll(c.now + 999'999'999).records.empty());
  // At each whole second the pad sends one Ping and the session answers with one Pong, which the
  // pad takes without reply. After 8 seconds of this the session is still prompting, so the pad's
  // own Pings keep the prompt from timing out.
  for (std::uint64_t second = 1; second <= 8; ++second) {
    const std::uint64_t at = c.now + second * 1'000'000'000;
    out = c.pad.poll(at);
    ASSERT_EQ(out.records.size(), 1u);
    actions = c.session.control_bytes(out.records[0], at);
    ASSERT_EQ(actions.size(), 1u);  // the Pong
    const auto& pong = std::get<SessionAction::Send>(actions[0].value).record;
    EXPECT_TRUE(c.pad.control_bytes(pong, at).records.empty());
    c.session.poll(at);
  }
  EXPECT_EQ(c.session.state(), Session::State::AllowPrompting);
}

TEST(PadSession, HelloRefusalsReachThePad) {
  struct Case {
    bool trusted;
    VersionRange versions;
    HelloResult expected;
  };
  // An untrusted pad gets PairingRequired. The same untrusted pad offering only version 1 gets
  // VersionUnsupported instead. A trusted pad with no common version, 8 to 9 against 1 to 7, also
  // gets VersionUnsupported. Each refusal closes the pad.
  for (const Case& test : {Case{false, {1, 7}, HelloResult::PairingRequired},
                           Case{false, {1, 1}, HelloResult::VersionUnsupported},
                           Case{true, {8, 9}, HelloResult::VersionUnsupported}}) {
    Conversation c(test.trusted, test.versions);
    c.to_session(c.pad.hello().value());
    const auto* hello = c.last_event<PadEvent::HelloAnswered>();
    ASSERT_NE(hello, nullptr);
    EXPECT_EQ(hello->ack.result, test.expected);
    EXPECT_EQ(c.pad.state(), PadSession::State::Closed);
  }
}

TEST(PadSession, SilentPadLetsTheConnectorTimeOut) {
  Conversation c(true);
  // With Ping answers off, the first Ping that came with the HelloAck gets no Pong.
  c.pad.set_answer_pings(false);
  c.to_session(c.pad.hello().value());
  EXPECT_EQ(c.pad.state(), PadSession::State::Established);
  EXPECT_EQ(c.last_event<PadEvent::PingAnswered>(), nullptr);
  // Five seconds without a Pong make the session's poll send a Goodbye with reason Timeout.
  c.now += 5'000'000'000;
  c.carry_out(c.session.poll(c.now));
  const auto* goodbye = c.last_event<PadEvent::GoodbyeReceived>();
  ASSERT_NE(goodbye, nullptr);
  EXPECT_EQ(goodbye->reason, GoodbyeReason::Timeout);
  EXPECT_EQ(c.pad.state(), PadSession::State::Closed);
}

TEST(PadSession, CommandsAndPenTransitionsReachTheConnector) {
  Conversation c(true);
  c.to_session(c.pad.hello().value());
  // The frame's bytes are opaque to the session; the check is only that they arrive unchanged as
  // the command's payload.
  const Bytes frame{0x54, 0x54, 0x4E, 0x4C, 1};
  SessionActions actions = c.session.control_bytes(c.pad.command(frame).value(), c.now);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(std::get<SessionAction::Command>(actions[0].value).payload, frame);

  PenSample lift;
  lift.phase = PenPhase::Lift;
  const PenSampleBytes sample = encode_pen_sample(lift);
  const Bytes datagram = encode_pen_datagram(5, 1'000, sample, std::nullopt);
  // A pen transition travels on the control stream, and the session hands out the same encoded
  // sample the datagram carried.
  actions = c.session.control_bytes(c.pad.pen_transition(datagram).value(), c.now);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(std::get<SessionAction::Pen>(actions[0].value).sample, sample);
}

TEST(PadSession, UnexpectedRecordsAndBrokenFramingAreFaults) {
  // Every record here is one the pad must not accept in its state after Hello: answers it never
  // asked for, its own record type, or a type byte it does not know.
  const std::vector<Bytes> wrong{
      encode_record(Ping{1, 2}).value(),                    // before Hello was answered
      encode_record(PairChallenge{2, bytes32(1)}).value(),  // no pairing asked
      encode_record(Hello{{1, 7}, 1200}).value(),           // the iPad's own record
      Bytes{0x0E, 0, 0, 0},                                 // unknown type
  };
  for (const Bytes& record : wrong) {
    // A fresh pad for each record, so each fault starts from the same state just after Hello.
    PadSession pad(PadConfig{{1, 7}, 1200, kIpad, kConnector, kBinding, "Test iPad"});
    ASSERT_TRUE(pad.hello());
    PadOutput out = pad.control_bytes(record, kStart);
    ASSERT_EQ(out.events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<PadEvent::Fault>(out.events[0].value));
    ASSERT_EQ(out.records.size(), 1u);
    // The pad answers every fault with exactly one Goodbye giving ProtocolError, reports one Fault
    // event, and closes.
    EXPECT_EQ(decode_record(out.records[0]).value(),
              Message(Goodbye{GoodbyeReason::ProtocolError}));
    EXPECT_EQ(pad.state(), PadSession::State::Closed);
  }
}

}  // namespace
}  // namespace tamrin::padsim
