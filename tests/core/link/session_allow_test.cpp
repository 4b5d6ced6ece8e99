/*
 * Drives the allow ceremony through Conversation, letting an untrusted iPad be accepted by the
 * connector's user. The iPad sends an AllowRequest carrying a commitment to its nonce, and the
 * host answers with allow_decision. The connector then sends its own nonce in AllowChallenge, the
 * iPad reveals its nonce, and the session asks for a prompt showing a short code. allow_verdict
 * sends AllowResult and, on acceptance, marks the session trusted so a Hello can follow on the
 * same connection. The helpers rebuild the transcript, the displayed code and the acceptance MAC
 * from the fixture's constants, so the session's own derivation is checked byte for byte.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crypto/hash.hpp"
#include "core/link/session.hpp"
#include "tests/core/link/session_fixture.hpp"

namespace tamrin::test {
namespace {

using State = Session::State;

// The allow transcript as the iPad builds it.
Bytes expected_transcript(std::uint8_t version) {
  // Layout: the ASCII label, one version byte, the connector's then the iPad's fingerprint, the
  // iPad's then the connector's nonce, a length byte and the binding, then a length byte and the
  // name. The name length is cast to one byte, which holds only for names under 256 bytes;
  // kIpadName has 11.
  const std::string label = "LINTRA-ALLOW";
  Bytes out(label.begin(), label.end());
  out.push_back(version);
  for (const auto& part : {kConnector.bytes, kIpad.bytes, kIpadNonce, kConnectorNonce}) {
    out.insert(out.end(), part.begin(), part.end());
  }
  const Bytes binding = binding_bytes();
  // The binding length is written as the constant 32, matching the session's rule that only
  // 32-byte bindings are accepted.
  out.push_back(32);
  out.insert(out.end(), binding.begin(), binding.end());
  out.push_back(static_cast<std::uint8_t>(kIpadName.size()));
  out.insert(out.end(), kIpadName.begin(), kIpadName.end());
  return out;
}

AllowCode expected_code(std::uint8_t version) {
  // The code is the first four digest bytes read big-endian, with a domain label of its own ahead
  // of the transcript: a digest starting 12 34 56 78 gives AllowCode 0x12345678.
  const Digest digest = sha256({label_bytes("lintra-allow-code-v1"), expected_transcript(version)});
  return AllowCode{
      static_cast<std::uint32_t>(digest[0] << 24 | digest[1] << 16 | digest[2] << 8 | digest[3])};
}

Bytes32 expected_confirmation(std::uint8_t version) {
  // The MAC key comes from HKDF with its own label as salt and the channel binding as input,
  // expanded under "mac-accept". The MAC covers the same transcript as the code, tying the
  // confirmation to this binding and these nonces.
  const Digest key = hkdf_expand(hkdf_extract(label_bytes("lintra-allow-v1"), binding_bytes()),
                                 label_bytes("mac-accept"));
  return hmac_sha256(key, expected_transcript(version));
}

// The default range 1..7 reaches version 7, which allow needs. The commitment is to kIpadNonce
// over the fixture's binding, so revealing kIpadNonce opens it.
AllowRequest request(VersionRange versions = {1, 7}) {
  return AllowRequest{versions, commitment_to(kIpadNonce), kIpadName};
}

TEST(SessionAllow, AllowedIpadGoesOnWithHello) {
  Conversation link(untrusted_config());

  // The request alone only asks the host; nothing goes to the iPad until allow_decision.
  EXPECT_EQ(link.ipad(request()), SessionActions{{SessionAction::AllowRequested{request()}}});
  // The challenge names version 7, the highest version both 1..7 ranges share.
  EXPECT_EQ(sent(link.allow_decision({AllowRequestDecision::Challenge{kConnectorNonce}})),
            (std::vector<Message>{AllowChallenge{7, kConnectorNonce}}));
  // The prompt comes only once the reveal opens the commitment, and its code is derived from the
  // version-7 transcript.
  EXPECT_EQ(link.ipad(AllowReveal{kIpadNonce}),
            (SessionActions{{SessionAction::AllowPrompt{expected_code(7), kIpadName}}}));

  // The user takes a while; the iPad keeps the link alive.
  for (int second = 0; second < 20; ++second) {
    // Waiting a second and then sending a Ping keeps control traffic flowing, so 20 seconds of
    // prompting pass without a ControlTimeout. Each Ping is answered by a Pong that echoes its
    // first field.
    link.wait(kSecond);
    EXPECT_EQ((sent(link.ipad(Ping{static_cast<std::uint32_t>(second), 0}))),
              (std::vector<Message>{Pong{static_cast<std::uint32_t>(second), 0}}));
  }
  const SessionActions accepted = link.allow_verdict({AllowVerdict::Accepted{}});
  EXPECT_EQ(trace_text(accepted), "[send(0x0d), Paired]");
  EXPECT_EQ(sent(accepted),
            std::vector<Message>{AllowResult{AllowOutcome::accepted(expected_confirmation(7))}});
  // trusted() becomes true here, which lets the next Hello be negotiated instead of answered with
  // PairingRequired.
  EXPECT_TRUE(link.session.trusted());

  EXPECT_EQ((link.ipad(Hello{{1, 7}, 1200})),
            (SessionActions{{SessionAction::RequestAdmission{LinkNegotiated{7, 1200}}}}));
}

// The accept starts a new handshake phase.
TEST(SessionAllow, HandshakeLimitRestartsWhenTheUserAccepts) {
  Conversation link(untrusted_config());
  link.reach(State::AllowPrompting);
  link.wait(3 * kSecond);
  link.ipad(Ping{1, 1});
  link.wait(kSecond);
  link.allow_verdict({AllowVerdict::Accepted{}});

  // From the accept, the full 5 s handshake limit (5'000'000'000 ns) runs again, although 4 s had
  // already passed since the prompt began. One nanosecond short stays silent, and the next
  // nanosecond closes with HandshakeTimeout.
  EXPECT_TRUE(link.wait(4'999'999'999).empty());
  EXPECT_EQ(end_of(link.wait(1)), LinkEnd{LinkEnd::HandshakeTimeout{}});
}

TEST(SessionAllow, UnansweredPromptExpiresAtSixtyFiveSeconds) {
  Conversation link(untrusted_config());
  link.reach(State::AllowPrompting);
  // The 65-second prompt deadline counts from the reveal that started the prompt.
  const std::uint64_t revealed = link.now;

  // The Pings keep the control timer from firing, so only the prompt deadline can end the link.
  // The loop stops once another full second would reach the deadline.
  while (link.now + kSecond < revealed + 65 * kSecond) {
    EXPECT_TRUE(link.wait(kSecond).empty());
    link.ipad(Ping{});
  }
  // This brings the clock to exactly 1 ns before 65 s after the reveal. The next nanosecond must
  // send AllowResult Expired and close with AllowRefused, so the deadline fires at exactly 65 s.
  EXPECT_TRUE(link.wait(revealed + 65 * kSecond - 1 - link.now).empty());
  const SessionActions actions = link.wait(1);
  EXPECT_EQ(sent(actions), std::vector<Message>{AllowResult{AllowOutcome::expired()}});
  EXPECT_EQ(end_of(actions), LinkEnd{LinkEnd::AllowRefused{AllowOutcome::expired()}});
}

TEST(SessionAllow, SilentIpadDuringThePromptTimesOut) {
  Conversation link(untrusted_config());
  link.reach(State::AllowPrompting);
  // With no Pings during the prompt, the control timer ends the link 5 s after the reveal, long
  // before the prompt deadline. The session sends Goodbye Timeout before closing.
  EXPECT_TRUE(link.wait(4'999'999'999).empty());
  const SessionActions actions = link.wait(1);
  EXPECT_EQ(sent(actions), std::vector<Message>{Goodbye{GoodbyeReason::Timeout}});
  EXPECT_EQ(end_of(actions), LinkEnd{LinkEnd::ControlTimeout{}});
}

struct RevealCase {
  const char* name;
  Bytes32 committed;
  Bytes binding_committed;
  Bytes32 revealed;
};

TEST(SessionAllow, RevealThatDoesNotOpenTheCommitmentEndsTheLink) {
  // Each case breaks the commitment a different way: the iPad reveals the connector's own nonce,
  // reveals a nonce it did not commit to, or committed over another channel binding. All three
  // must end the link with the same ProtocolError.
  const RevealCase cases[] = {
      {"echoes the connector's nonce", kConnectorNonce, binding_bytes(), kConnectorNonce},
      {"another nonce", kIpadNonce, binding_bytes(), filled32(0x77)},
      {"committed over another binding", kIpadNonce, Bytes(32, 0xEE), kIpadNonce},
  };
  for (const RevealCase& c : cases) {
    SCOPED_TRACE(c.name);
    Conversation link(untrusted_config());
    // The request is built here rather than through reach, since each case needs its own
    // commitment.
    link.ipad(AllowRequest{{1, 7}, commitment_to(c.committed, c.binding_committed), kIpadName});
    link.allow_decision({AllowRequestDecision::Challenge{kConnectorNonce}});
    const SessionActions actions = link.ipad(AllowReveal{c.revealed});
    EXPECT_EQ(sent(actions), std::vector<Message>{Goodbye{GoodbyeReason::ProtocolError}});
    EXPECT_EQ(end_of(actions), protocol_error("allow reveal does not open the commitment"));
  }
}

TEST(SessionAllow, NeedsVersionSevenOnBothSides) {
  struct Case {
    VersionRange own;
    VersionRange ipad;
    bool refused;
  };
  // Allow needs version 7 in both ranges. 1..7 meets 2..6 only up to 6, so it is refused. 7..7 and
  // 1..9 both reach 7. An own range of 1..6 cannot reach 7, and 8..8 shares nothing with 1..7.
  const Case cases[] = {
      {{1, 7}, {2, 6}, true}, {{1, 7}, {7, 7}, false}, {{1, 7}, {1, 9}, false},
      {{1, 6}, {1, 7}, true}, {{1, 7}, {8, 8}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(debug_text(c.own) + " meets " + debug_text(c.ipad));
    SessionConfig config = untrusted_config();
    config.versions = c.own;
    Conversation link(config);
    const SessionActions actions = link.ipad(request(c.ipad));
    // The refusal follows straight from the request, before the host is asked anything.
    if (c.refused) {
      EXPECT_EQ(sent(actions),
                std::vector<Message>{AllowResult{AllowOutcome::version_unsupported()}});
      EXPECT_EQ(end_of(actions),
                LinkEnd{LinkEnd::AllowRefused{AllowOutcome::version_unsupported()}});
    } else {
      // On success the session waits for the host, and the challenge names version 7.
      EXPECT_EQ(link.session.state(), State::AllowRequested);
      EXPECT_EQ(sent(link.allow_decision({AllowRequestDecision::Challenge{kConnectorNonce}})),
                (std::vector<Message>{AllowChallenge{7, kConnectorNonce}}));
    }
  }
}

TEST(SessionAllow, RefusalsAreSentAndEndTheLink) {
  // These are refusals the host may give instead of a challenge. Each one is sent back as it
  // stands and closes the link.
  const AllowOutcome decisions[] = {AllowOutcome::not_listening(), AllowOutcome::busy(),
                                    AllowOutcome::cooling_down(10), AllowOutcome::declined(),
                                    AllowOutcome::book_full()};
  for (const AllowOutcome& outcome : decisions) {
    SCOPED_TRACE("decision " + debug_text(outcome));
    Conversation link(untrusted_config());
    link.reach(State::AllowRequested);
    const SessionActions actions = link.allow_decision({AllowRequestDecision::Refused{outcome}});
    EXPECT_EQ(sent(actions), std::vector<Message>{AllowResult{outcome}});
    EXPECT_EQ(end_of(actions), LinkEnd{LinkEnd::AllowRefused{outcome}});
  }
  // These refusals come from the user's verdict during the prompt, and none of them may leave the
  // session trusted.
  const AllowOutcome verdicts[] = {AllowOutcome::declined(), AllowOutcome::busy(),
                                   AllowOutcome::expired(), AllowOutcome::not_listening(),
                                   AllowOutcome::storage_failed()};
  for (const AllowOutcome& outcome : verdicts) {
    SCOPED_TRACE("verdict " + debug_text(outcome));
    Conversation link(untrusted_config());
    link.reach(State::AllowPrompting);
    const SessionActions actions = link.allow_verdict({AllowVerdict::Refused{outcome}});
    EXPECT_EQ(sent(actions), std::vector<Message>{AllowResult{outcome}});
    EXPECT_EQ(end_of(actions), LinkEnd{LinkEnd::AllowRefused{outcome}});
    EXPECT_FALSE(link.session.trusted());
  }
}

TEST(SessionAllow, NeedsA32ByteChannelBinding) {
  struct Case {
    std::optional<Bytes> binding;
    std::string text;
  };
  // nullopt means the connection has no binding slot, and the iPad is told allow is impossible
  // there. An empty binding, or one of the wrong length such as 33 bytes, is reported as missing,
  // because only exactly 32 bytes serve.
  const Case cases[] = {
      {std::nullopt, "allow not possible on this connection"},
      {Bytes{}, "no TLS channel binding"},
      {Bytes(33, 0xB0), "no TLS channel binding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SessionConfig config = untrusted_config();
    config.channel_binding = c.binding;
    Conversation link(config);
    EXPECT_EQ(end_of(link.ipad(request())), protocol_error(c.text));
  }
}

TEST(SessionAllow, NoSecondCeremonyAfterAnAllow) {
  Conversation link(untrusted_config());
  link.reach(State::AllowPrompting);
  link.allow_verdict({AllowVerdict::Accepted{}});
  // After one accepted allow, a second request on the same connection ends the link with the same
  // text as a connection with no binding slot.
  EXPECT_EQ(end_of(link.ipad(request())), protocol_error("allow not possible on this connection"));
}

TEST(SessionAllow, AnswersOutsideTheirStateDoNothing) {
  // Each answer kind is tried only outside its own state, while the pair answers are tried in
  // every listed state. The state must not change, so a stray host answer neither acts nor
  // advances anything.
  const State states[] = {State::AwaitingHello, State::AllowRequested, State::AllowChallenged,
                          State::AllowPrompting, State::Established};
  for (State state : states) {
    SCOPED_TRACE(debug_text(state));
    // The default trusted config still reaches the allow states, so a trusted iPad may also start
    // an allow ceremony.
    Conversation link;
    link.reach(state);
    if (state != State::AllowRequested) {
      EXPECT_TRUE(link.allow_decision({AllowRequestDecision::Challenge{kConnectorNonce}}).empty());
      EXPECT_TRUE(
          link.allow_decision({AllowRequestDecision::Refused{AllowOutcome::not_listening()}})
              .empty());
    }
    if (state != State::AllowPrompting) {
      EXPECT_TRUE(link.allow_verdict({AllowVerdict::Accepted{}}).empty());
      EXPECT_TRUE(link.allow_verdict({AllowVerdict::Refused{AllowOutcome::expired()}}).empty());
    }
    EXPECT_TRUE(link.pair_decision({PairDecision::NoOffer{}}).empty());
    EXPECT_TRUE(link.pair_verdict(PairOutcome::no_offer()).empty());
    EXPECT_EQ(link.session.state(), state);
  }
}

}  // namespace
}  // namespace tamrin::test
