/*
 * Tests the pairing ceremony on an untrusted connection. A PairRequest makes the session report
 * PairingRequested to the host. pair_decision then either sends a PairChallenge carrying the
 * connector's nonce or refuses. The iPad's PairProof produces a VerifyPairing action holding the
 * transcript and proof for the host to check, and pair_verdict sends PairResult. An accepted
 * verdict marks the session trusted and returns it to AwaitingHello, so a Hello can follow on the
 * same connection.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/link/session.hpp"
#include "tests/core/link/session_fixture.hpp"

namespace tamrin::test {
namespace {

using State = Session::State;

// These only need to come back out unchanged: the proof in VerifyPairing and the confirmation in
// PairResult.
const Bytes32 kProof = filled32(0x9F);
const Bytes32 kConfirmation = filled32(0x5C);

// The transcript as the iPad builds it: label, version, method, the connector's and the iPad's
// fingerprints, the iPad's and the connector's nonces, then the binding after its length.
Bytes expected_transcript(std::uint8_t version, PairMethod method) {
  // Unlike the allow transcript, a method byte follows the version and no name comes last. The
  // label is 11 bytes, so the version byte sits at index 11.
  const std::string label = "LINTRA-PAIR";
  Bytes out(label.begin(), label.end());
  out.push_back(version);
  out.push_back(static_cast<std::uint8_t>(method));
  for (const auto& part : {kConnector.bytes, kIpad.bytes, kIpadNonce, kConnectorNonce}) {
    out.insert(out.end(), part.begin(), part.end());
  }
  out.push_back(32);
  const Bytes binding = binding_bytes();
  out.insert(out.end(), binding.begin(), binding.end());
  return out;
}

TEST(SessionPairing, CodePairingThenHelloOnTheSameConnection) {
  Conversation link(untrusted_config());

  // The Qr method carries from the request into PairingRequested and later into the transcript.
  EXPECT_EQ((link.ipad(PairRequest{{1, 7}, PairMethod::Qr, kIpadNonce})),
            SessionActions{{SessionAction::PairingRequested{PairMethod::Qr}}});

  const SessionActions challenge = link.pair_decision({PairDecision::Challenge{kConnectorNonce}});
  // Only the challenge is sent, and the session then waits for the proof.
  EXPECT_EQ(sent(challenge), (std::vector<Message>{PairChallenge{7, kConnectorNonce}}));
  EXPECT_EQ(challenge.size(), 1u);

  const SessionActions verify = link.ipad(PairProof{kProof});
  // ASSERT stops the test here, because the std::get below throws if the action is missing or of
  // another kind.
  ASSERT_EQ(verify.size(), 1u);
  const auto& request = std::get<SessionAction::VerifyPairing>(verify[0].value);
  EXPECT_EQ(request.method, PairMethod::Qr);
  EXPECT_EQ(Bytes(request.transcript.begin(), request.transcript.end()),
            expected_transcript(7, PairMethod::Qr));
  EXPECT_EQ(request.proof, kProof);

  // Unlike an accepted allow, the state returns to AwaitingHello, so the iPad must still send its
  // Hello.
  const SessionActions paired = link.pair_verdict(PairOutcome::accepted(kConfirmation));
  EXPECT_EQ(trace_text(paired), "[send(0x09), Paired]");
  EXPECT_EQ(sent(paired), std::vector<Message>{PairResult{PairOutcome::accepted(kConfirmation)}});
  EXPECT_TRUE(link.session.trusted());
  EXPECT_EQ(link.session.state(), State::AwaitingHello);

  EXPECT_EQ((link.ipad(Hello{{1, 7}, 1200})),
            (SessionActions{{SessionAction::RequestAdmission{LinkNegotiated{7, 1200}}}}));
  // Now trusted, the Hello runs through admission just as on a connection that was trusted from
  // the start.
  EXPECT_EQ(trace_text(link.admit(true)), "[send(0x02), Established, send(0x03)]");
}

struct VersionCase {
  VersionRange own;
  VersionRange ipad;
  // 0: refused with VersionUnsupported.
  std::uint8_t version;
};

TEST(SessionPairing, NegotiatesAPairingVersionOfAtLeastTwo) {
  // The pairing version is the highest shared one, and it must be at least 2: 1..7 and 2..2 pair
  // at 2. 1..1 on either side, own 3..7 against 1..2, and 8..9 share no version of 2 or more, so
  // all are refused.
  const VersionCase cases[] = {
      {{1, 7}, {1, 7}, 7}, {{1, 7}, {2, 2}, 2}, {{1, 7}, {1, 200}, 7}, {{1, 7}, {1, 1}, 0},
      {{1, 7}, {8, 9}, 0}, {{1, 1}, {1, 7}, 0}, {{3, 7}, {1, 2}, 0},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(debug_text(c.own) + " meets " + debug_text(c.ipad));
    SessionConfig config = untrusted_config();
    config.versions = c.own;
    Conversation link(config);
    const SessionActions actions = link.ipad(PairRequest{c.ipad, PairMethod::Code, kIpadNonce});
    if (c.version == 0) {
      EXPECT_EQ(sent(actions),
                std::vector<Message>{PairResult{PairOutcome::version_unsupported()}});
      EXPECT_EQ(end_of(actions),
                LinkEnd{LinkEnd::PairingRefused{PairOutcome::version_unsupported()}});
    } else {
      link.pair_decision({PairDecision::Challenge{kConnectorNonce}});
      const SessionActions verify = link.ipad(PairProof{kProof});
      const auto& request = std::get<SessionAction::VerifyPairing>(verify.at(0).value);
      // Index 11 is the version byte, just after the 11-byte label.
      EXPECT_EQ(request.transcript[11], c.version);
    }
  }
}

struct DecisionCase {
  const char* name;
  PairDecision decision;
  PairOutcome outcome;
};

TEST(SessionPairing, DecisionWithoutAnOpenOfferRefuses) {
  // LockedOut carries nanoseconds, and the outcome gives whole seconds rounded up and capped at
  // 255. 1.2 s becomes 2, 1 ns becomes 1, exactly 1 s stays 1, and 400 s and the largest uint64
  // both become 255.
  const DecisionCase cases[] = {
      {"no offer", {PairDecision::NoOffer{}}, PairOutcome::no_offer()},
      {"locked 1.2 s", {PairDecision::LockedOut{1'200'000'000}}, PairOutcome::locked_out(2)},
      {"locked 1 s", {PairDecision::LockedOut{kSecond}}, PairOutcome::locked_out(1)},
      {"locked 1 ns", {PairDecision::LockedOut{1}}, PairOutcome::locked_out(1)},
      {"locked 255 s", {PairDecision::LockedOut{255 * kSecond}}, PairOutcome::locked_out(255)},
      {"locked 400 s", {PairDecision::LockedOut{400 * kSecond}}, PairOutcome::locked_out(255)},
      {"locked for ever",
       {PairDecision::LockedOut{~std::uint64_t{0}}},
       PairOutcome::locked_out(255)},
  };
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.name);
    Conversation link(untrusted_config());
    link.reach(State::PairRequested);
    const SessionActions actions = link.pair_decision(c.decision);
    EXPECT_EQ(sent(actions), std::vector<Message>{PairResult{c.outcome}});
    EXPECT_EQ(end_of(actions), LinkEnd{LinkEnd::PairingRefused{c.outcome}});
  }
}

TEST(SessionPairing, RefusingVerdictIsSentAndEndsTheLink) {
  // Every refusing verdict, wrong_code(0) included, is sent back and ends the link, and none of
  // them leaves the session trusted.
  const PairOutcome outcomes[] = {PairOutcome::wrong_code(4), PairOutcome::wrong_code(0),
                                  PairOutcome::locked_out(1), PairOutcome::no_offer(),
                                  PairOutcome::book_full(),   PairOutcome::storage_failed()};
  for (const PairOutcome& outcome : outcomes) {
    SCOPED_TRACE(debug_text(outcome));
    Conversation link(untrusted_config());
    link.reach(State::PairVerifying);
    const SessionActions actions = link.pair_verdict(outcome);
    EXPECT_EQ(sent(actions), std::vector<Message>{PairResult{outcome}});
    EXPECT_EQ(end_of(actions), LinkEnd{LinkEnd::PairingRefused{outcome}});
    EXPECT_FALSE(link.session.trusted());
  }
}

struct BindingCase {
  const char* name;
  std::optional<Bytes> binding;
  std::string text;
};

TEST(SessionPairing, NeedsA32ByteChannelBinding) {
  // With no binding slot, the iPad is told pairing is impossible there. An empty binding, or one
  // of 31 bytes, is reported as missing. Unlike the allow refusals, a Goodbye ProtocolError is
  // sent before the close.
  const BindingCase cases[] = {
      {"no binding slot", std::nullopt, "pairing not allowed on this connection"},
      {"exporter failed", Bytes{}, "no TLS channel binding"},
      {"31 bytes", Bytes(31, 0xB0), "no TLS channel binding"},
  };
  for (const BindingCase& c : cases) {
    SCOPED_TRACE(c.name);
    SessionConfig config = untrusted_config();
    config.channel_binding = c.binding;
    Conversation link(config);
    const SessionActions actions = link.ipad(PairRequest{{1, 7}, PairMethod::Code, kIpadNonce});
    EXPECT_EQ(sent(actions), std::vector<Message>{Goodbye{GoodbyeReason::ProtocolError}});
    EXPECT_EQ(end_of(actions), protocol_error(c.text));
  }
}

TEST(SessionPairing, ASecondCeremonyOnTheConnectionIsRefused) {
  struct SecondRequest {
    Message record;
    std::string text;
  };
  // After one accepted pairing, either ceremony on the same connection ends the link, and allow
  // uses its own wording.
  const SecondRequest requests[] = {
      {PairRequest{{1, 7}, PairMethod::Code, kIpadNonce}, "pairing not allowed on this connection"},
      {AllowRequest{{7, 7}, commitment_to(kIpadNonce), kIpadName},
       "allow not possible on this connection"},
  };
  for (const SecondRequest& request : requests) {
    SCOPED_TRACE(request.text);
    Conversation link(untrusted_config());
    link.reach(State::PairVerifying);
    link.pair_verdict(PairOutcome::accepted(kConfirmation));
    EXPECT_EQ(end_of(link.ipad(request.record)), protocol_error(request.text));
  }
}

TEST(SessionPairing, AlreadyTrustedIpadMayPairAgain) {
  Conversation link(trusted_config());
  // A trusted iPad's PairRequest still reaches the host, so pairing again is allowed.
  EXPECT_EQ((link.ipad(PairRequest{{1, 7}, PairMethod::Code, kIpadNonce})),
            SessionActions{{SessionAction::PairingRequested{PairMethod::Code}}});
}

// A successful pairing leaves the handshake limit counting from the connection's start.
TEST(SessionPairing, HandshakeLimitRunsOnThroughThePairing) {
  Conversation link(untrusted_config());
  link.reach(State::PairRequested);
  // now is moved forward directly, without poll, so no timer runs until the wait below. Four
  // seconds pass across the ceremony and the Hello.
  link.now += kSecond;
  link.pair_decision({PairDecision::Challenge{kConnectorNonce}});
  link.now += kSecond;
  link.ipad(PairProof{kProof});
  link.now += kSecond;
  link.pair_verdict(PairOutcome::accepted(kConfirmation));
  link.now += kSecond;
  link.ipad(Hello{{1, 7}, 1200});

  // One second more makes 5 s from the connection's start, and that ends the link. Pairing's
  // accept does not restart the limit the way an accepted allow does.
  EXPECT_TRUE(link.wait(kSecond - 1).empty());
  EXPECT_EQ(end_of(link.wait(1)), LinkEnd{LinkEnd::HandshakeTimeout{}});
}

TEST(SessionPairing, AnswersOutsideTheirStateDoNothing) {
  // Each pair answer is tried only outside its own state, while the allow answers are tried in
  // every listed state. The state must stay unchanged throughout.
  const State states[] = {State::AwaitingHello, State::PairRequested, State::PairChallenged,
                          State::PairVerifying, State::Established};
  for (State state : states) {
    SCOPED_TRACE(debug_text(state));
    Conversation link;
    link.reach(state);
    if (state != State::PairRequested) {
      EXPECT_TRUE(link.pair_decision({PairDecision::NoOffer{}}).empty());
    }
    if (state != State::PairVerifying) {
      EXPECT_TRUE(link.pair_verdict(PairOutcome::accepted(kConfirmation)).empty());
      EXPECT_TRUE(link.pair_verdict(PairOutcome::no_offer()).empty());
    }
    EXPECT_TRUE(link.allow_decision({AllowRequestDecision::Challenge{kConnectorNonce}}).empty());
    EXPECT_TRUE(link.allow_verdict({AllowVerdict::Accepted{}}).empty());
    EXPECT_EQ(link.session.state(), state);
  }
}

}  // namespace
}  // namespace tamrin::test
