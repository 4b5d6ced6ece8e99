/*
 * Drives a Session through the Conversation fixture and compares the SessionActions it returns.
 * The fixture feeds the session decoded iPad records (ipad), raw control-stream bytes (bytes),
 * local calls (close, admit, transport_failed) and elapsed time (wait). The checks cover which
 * records each state rejects, how a framing error or a close cuts a chunk short, and that a closed
 * session ignores every input. They also cover how an unencodable outgoing record ends the link,
 * and the sequence and version rules for pen transitions and datagrams. Each case builds a fresh
 * Conversation, so no state carries from one case to the next.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/link/session.hpp"
#include "tests/core/link/session_fixture.hpp"
#include "tests/support/pen_bytes.hpp"

namespace tamrin::test {
namespace {

using State = Session::State;

// One row: the state reached first, the record the iPad then sends, and the text the protocol
// error must carry.
struct UnexpectedCase {
  State state;
  Message record;
  std::string text;
};

// Each row sends a record in a state that does not take it. Every row, whatever its state, must
// yield exactly one sent Goodbye(ProtocolError) and an end naming the record's type.
TEST(SessionRecords, RecordOutsideItsStatesIsAProtocolError) {
  const PairResult pair_result{PairOutcome::no_offer()};
  const AllowResult allow_result{AllowOutcome::busy()};
  const UnexpectedCase cases[] = {
      {State::Negotiated, Hello{{1, 7}, 1200}, "unexpected Hello record"},
      {State::Established, Hello{{1, 7}, 1200}, "unexpected Hello record"},
      {State::PairVerifying, Hello{{1, 7}, 1200}, "unexpected Hello record"},
      {State::AwaitingHello, Pong{1, 1}, "unexpected Pong record"},
      {State::Negotiated, Pong{1, 1}, "unexpected Pong record"},
      {State::AllowPrompting, Pong{1, 1}, "unexpected Pong record"},
      {State::AwaitingHello, Ping{1, 1}, "unexpected Ping record"},
      {State::PairChallenged, Ping{1, 1}, "unexpected Ping record"},
      {State::Negotiated, Command{{1}}, "unexpected Command record"},
      {State::AllowPrompting, Command{{1}}, "unexpected Command record"},
      {State::Negotiated, PenTransition{datagram_v1(1, 1)}, "unexpected PenTransition record"},
      {State::Established, HelloAck{HelloResult::ControllerBusy, 0, {1, 7}, 0},
       "unexpected HelloAck record"},
      {State::AwaitingHello, PairChallenge{2, kConnectorNonce}, "unexpected PairChallenge record"},
      {State::Established, pair_result, "unexpected PairResult record"},
      {State::AllowChallenged, AllowChallenge{7, kConnectorNonce},
       "unexpected AllowChallenge record"},
      {State::AllowPrompting, allow_result, "unexpected AllowResult record"},
      {State::AwaitingHello, PairProof{}, "unexpected PairProof record"},
      {State::PairRequested, PairProof{}, "unexpected PairProof record"},
      {State::PairVerifying, PairProof{}, "unexpected PairProof record"},
      {State::Established, PairRequest{{1, 7}, PairMethod::Qr, kIpadNonce},
       "unexpected PairRequest record"},
      {State::PairChallenged, PairRequest{{1, 7}, PairMethod::Qr, kIpadNonce},
       "unexpected PairRequest record"},
      {State::AllowPrompting, AllowRequest{{1, 7}, {}, "Other"}, "unexpected AllowRequest record"},
      {State::PairRequested, AllowRequest{{1, 7}, {}, "Other"}, "unexpected AllowRequest record"},
      {State::AllowRequested, AllowReveal{kIpadNonce}, "unexpected AllowReveal record"},
      {State::Established, AllowReveal{kIpadNonce}, "unexpected AllowReveal record"},
  };
  for (const UnexpectedCase& c : cases) {
    // All rows share one loop body, so the trace names the row that failed.
    SCOPED_TRACE(c.text + " in " + debug_text(c.state));
    Conversation link;
    link.reach(c.state);
    const SessionActions actions = link.ipad(c.record);
    // sent keeps only outgoing messages: the rejected record is answered by a single Goodbye and
    // by no other reply.
    EXPECT_EQ(sent(actions), std::vector<Message>{Goodbye{GoodbyeReason::ProtocolError}});
    EXPECT_EQ(end_of(actions), protocol_error(c.text));
  }
}

// Every state listed is still open, and a peer Goodbye in any of them closes the link with the
// peer's own reason.
TEST(SessionRecords, GoodbyeEndsEveryOpenStateWithoutAnAnswer) {
  const State states[] = {State::AwaitingHello,  State::PairRequested,  State::PairChallenged,
                          State::PairVerifying,  State::AllowRequested, State::AllowChallenged,
                          State::AllowPrompting, State::Negotiated,     State::Established};
  for (State state : states) {
    SCOPED_TRACE(debug_text(state));
    Conversation link;
    link.reach(state);
    // The whole action list is compared, not just sent(), so a Goodbye sent back to the peer would
    // fail the test.
    EXPECT_EQ(link.ipad(Goodbye{GoodbyeReason::Replaced}),
              SessionActions{
                  {SessionAction::Closed{LinkEnd{LinkEnd::PeerGoodbye{GoodbyeReason::Replaced}}}}});
  }
}

// The Command ahead of the bad record is still delivered, and only after it does the session send
// its Goodbye and close. Actions keep wire order.
TEST(SessionRecords, FramingErrorClosesAfterTheRecordsBeforeIt) {
  Conversation link;
  link.establish();
  Bytes chunk = record(Command{{0x07}});
  const Bytes bad = {0x05, 0x80, 0x01, 0x00, 0x01};  // Goodbye with a flag bit set
  chunk.insert(chunk.end(), bad.begin(), bad.end());

  const SessionActions actions = link.bytes(chunk);
  // The trace shows the sent Goodbye by the same 0x05 type byte that the bad record starts with.
  EXPECT_EQ(trace_text(actions),
            "[Command, send(0x05), closed(ProtocolError(\"control stream: reserved bits set\"))]");
  EXPECT_EQ(actions.front(), SessionAction{SessionAction::Command{{0x07}}});
  EXPECT_EQ(sent(actions), std::vector<Message>{Goodbye{GoodbyeReason::ProtocolError}});
}

// Runs on a fresh link: the header alone is rejected, with no payload bytes fed. The 256-byte
// Command accepted in CommandsAndPingsFlowOnAnEstablishedLink shows that a payload exactly at the
// limit passes.
TEST(SessionRecords, OversizedHeaderFailsBeforeItsPayloadArrives) {
  Conversation link;
  const Bytes header = {0x10, 0x00, 0x2C, 0x01};  // Command declaring 300 bytes
  EXPECT_EQ(end_of(link.bytes(header)),
            protocol_error("control stream: payload 300 bytes over the limit 256"));
}

// The chunk holds a Goodbye, then a Command, a Ping and one stray 0xFF byte. Once the Goodbye
// closes the link, the Command yields no action, the Ping gets no Pong and the stray byte raises
// no framing error.
TEST(SessionRecords, RecordsAfterACloseInTheSameChunkAreIgnored) {
  Conversation link;
  link.establish();
  Bytes chunk = record(Goodbye{GoodbyeReason::UserDisconnect});
  for (const Message& after : {Message{Command{{1}}}, Message{Ping{5, 5}}}) {
    const Bytes more = record(after);
    chunk.insert(chunk.end(), more.begin(), more.end());
  }
  chunk.push_back(0xFF);  // and a framing error

  EXPECT_EQ(trace_text(link.bytes(chunk)), "[closed(PeerGoodbye(UserDisconnect))]");
}

TEST(SessionRecords, NothingIsHeardAfterClosed) {
  // Captureless lambdas convert to the plain function pointer in end, so the table needs no
  // std::function.
  struct Ending {
    const char* name;
    void (*end)(Conversation&);
  };
  const Ending endings[] = {
      {"refused Hello",
       [](Conversation& link) {
         link.ipad(Hello{{8, 9}, 1200});
       }},
      {"peer Goodbye", [](Conversation& link) { link.ipad(Goodbye{GoodbyeReason::Shutdown}); }},
      {"protocol error", [](Conversation& link) { link.ipad(Pong{}); }},
      {"local close", [](Conversation& link) { link.close(GoodbyeReason::Replaced); }},
      {"transport failure", [](Conversation& link) { link.transport_failed("reset"); }},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    Conversation link;
    ending.end(link);
    ASSERT_EQ(link.session.state(), State::Closed);
    // Copied now so the end reason can be checked unchanged after every later input.
    const LinkEnd end = *link.session.end();

    EXPECT_TRUE(link.ipad(Hello{{1, 7}, 1200}).empty());
    EXPECT_TRUE(link.bytes(Bytes{0xFF, 0xFF}).empty());
    EXPECT_TRUE(link.admit(true).empty());
    // A second close sends no second Goodbye.
    EXPECT_TRUE(link.close(GoodbyeReason::Shutdown).empty());
    EXPECT_TRUE(link.transport_failed("closed").empty());
    EXPECT_TRUE(link.wait(10 * kSecond).empty());
    // Neither a later transport failure nor another close overwrites the first end reason.
    EXPECT_EQ(*link.session.end(), end);
  }
}

// The Goodbye carries the reason passed to close, and the end is recorded as Local rather than as
// a peer end.
TEST(SessionRecords, LocalCloseSaysGoodbyeWithItsReason) {
  Conversation link;
  link.establish();
  const SessionActions actions = link.close(GoodbyeReason::Shutdown);
  EXPECT_EQ(sent(actions), std::vector<Message>{Goodbye{GoodbyeReason::Shutdown}});
  EXPECT_EQ(end_of(actions), LinkEnd{LinkEnd::Local{GoodbyeReason::Shutdown}});
}

// A record the session cannot encode must not vanish while the link ends under another reason:
// the end reason names the record instead, and nothing else follows.
struct UnencodableCase {
  std::string name;
  // Built into the Conversation, so each row chooses the version range a HelloAck would carry.
  SessionConfig config;
  // Brings the session to the point where it must send the record.
  std::function<SessionActions(Conversation&)> drive;
  // The end that the single expected Closed action must carry, with no record sent.
  LinkEnd end;
};

// Three rows reach a HelloAck that would carry an unencodable version range: by refusing to pair,
// by refusing the version, and by admitting. The fourth row closes with a Goodbye reason outside
// the wire codes.
TEST(SessionRecords, RecordThatCannotBeEncodedEndsTheLinkSayingSo) {
  SessionConfig untrusted_no_low = untrusted_config();
  // A range starting at 0 here, and a range whose low end exceeds its high end below, both make
  // the HelloAck fail with invalid_field("versions").
  untrusted_no_low.versions = {0, 7};
  SessionConfig trusted_no_low = trusted_config();
  trusted_no_low.versions = {0, 7};
  SessionConfig trusted_reversed = trusted_config();
  trusted_reversed.versions = {3, 1};
  const LinkEnd bad_versions{
      LinkEnd::EncodeFailed{"HelloAck", WireError::invalid_field("versions")}};
  const UnencodableCase cases[] = {
      {"refusal to pair", untrusted_no_low,
       [](Conversation& link) {
         return link.ipad(Hello{{2, 3}, 1200});
       },
       bad_versions},
      {"refused version", trusted_reversed,
       [](Conversation& link) {
         return link.ipad(Hello{{1, 7}, 1200});
       },
       bad_versions},
      {"admission", trusted_no_low,
       [](Conversation& link) {
         link.ipad(Hello{{1, 7}, 1200});
         return link.admit(true);
       },
       bad_versions},
      {"goodbye with a reason outside the wire codes", trusted_config(),
       [](Conversation& link) {
         link.establish();
         // Reason 0 lies outside the wire codes, per the row's name, so the Goodbye itself cannot
         // be encoded.
         return link.close(static_cast<GoodbyeReason>(0));
       },
       LinkEnd{LinkEnd::EncodeFailed{"Goodbye", WireError::invalid_field("goodbye")}}},
  };
  for (const UnencodableCase& c : cases) {
    SCOPED_TRACE(c.name);
    Conversation link(c.config);
    // Exactly one Closed action and nothing sent: the failed record is neither dropped silently
    // nor replaced by another, and the end reason names it.
    EXPECT_EQ(c.drive(link), SessionActions{{SessionAction::Closed{c.end}}});
    EXPECT_EQ(link.session.state(), State::Closed);
  }
}

// The transport is gone, so no Goodbye is attempted, and the end carries the transport's own text.
TEST(SessionRecords, TransportFailureClosesWithoutARecord) {
  Conversation link;
  link.reach(State::Negotiated);
  EXPECT_EQ(
      link.transport_failed("control stream ended"),
      SessionActions{{SessionAction::Closed{LinkEnd{LinkEnd::Transport{"control stream ended"}}}}});
}

TEST(SessionRecords, CommandsAndPingsFlowOnAnEstablishedLink) {
  Conversation link;
  link.establish();
  // 256 bytes is exactly the limit that OversizedHeaderFailsBeforeItsPayloadArrives reports, and a
  // payload of that size is still accepted.
  Bytes payload(256, 0x5A);
  EXPECT_EQ(link.ipad(Command{payload}), SessionActions{{SessionAction::Command{payload}}});
  // The Pong echoes both Ping fields, here with the largest 32-bit number.
  EXPECT_EQ((sent(link.ipad(Ping{0xFFFFFFFF, 123}))),
            (std::vector<Message>{Pong{0xFFFFFFFF, 123}}));
}

// Default sample fields except the phase, so samples built here differ only by phase.
SampleFields sample_in(PenPhase phase) {
  SampleFields fields;
  fields.phase = static_cast<std::uint8_t>(phase);
  return fields;
}

// Wraps one pen datagram, with the given sequence and a sample in the given phase, as a
// control-stream PenTransition record.
PenTransition transition(std::uint64_t sequence, PenPhase phase) {
  DatagramFields fields;
  fields.sequence = sequence;
  fields.sample = sample_bytes(sample_in(phase));
  return PenTransition{datagram_bytes(fields)};
}

// Sequences pass through one window shared with datagrams. A Lift or Leave with a new sequence is
// released once, while a repeat or an older sequence yields no action and the link stays
// Established.
TEST(SessionRecords, PenTransitionReleasesOnlyFreshReleasingSamples) {
  Conversation link;
  link.establish({3, 3});

  EXPECT_EQ(link.ipad(transition(5, PenPhase::Lift)),
            SessionActions{{SessionAction::Pen{sample_bytes(sample_in(PenPhase::Lift))}}});
  EXPECT_EQ(link.ipad(transition(9, PenPhase::Leave)),
            SessionActions{{SessionAction::Pen{sample_bytes(sample_in(PenPhase::Leave))}}});
  // The window has seen 9: the same release again, or an older one, goes nowhere.
  EXPECT_TRUE(link.ipad(transition(9, PenPhase::Leave)).empty());
  EXPECT_TRUE(link.ipad(transition(7, PenPhase::Lift)).empty());
  // A release that already came as a datagram is not repeated.
  EXPECT_TRUE(std::holds_alternative<DatagramReleased>(
      link.session.datagram(transition(10, PenPhase::Lift).datagram, link.now)));
  // Sequence 10 was already consumed on the datagram path, so the same transition arriving as a
  // record adds nothing.
  EXPECT_TRUE(link.ipad(transition(10, PenPhase::Lift)).empty());
  EXPECT_EQ(link.session.state(), State::Established);
}

// Contact and Hover are not releasing phases, and the bad-magic datagram and the sequence-0
// datagram fail to decode. All four end with the same protocol error.
TEST(SessionRecords, PenTransitionThatDoesNotReleaseIsAProtocolError) {
  DatagramFields bad_magic;
  bad_magic.magic0 = 'X';
  const Message records[] = {
      transition(4, PenPhase::Contact), transition(4, PenPhase::Hover),
      PenTransition{datagram_bytes(bad_magic)},
      transition(0, PenPhase::Lift),  // sequence 0 never decodes
  };
  for (const Message& record : records) {
    Conversation link;
    link.establish();
    const SessionActions actions = link.ipad(record);
    EXPECT_EQ(sent(actions), std::vector<Message>{Goodbye{GoodbyeReason::ProtocolError}});
    EXPECT_EQ(end_of(actions), protocol_error("pen transition is not a releasing pen datagram"));
  }
}

// Established with {1, 2} instead of {3, 3}, a PenTransition is treated like any other record the
// state does not take.
TEST(SessionRecords, PenTransitionNeedsVersionThree) {
  Conversation link;
  link.establish({1, 2});
  EXPECT_EQ(end_of(link.ipad(transition(1, PenPhase::Lift))),
            protocol_error("unexpected PenTransition record"));
}

// datagram answers DatagramNotEstablished both while Negotiated and after close. Samples are
// released only between admit(true) and close.
TEST(SessionRecords, DatagramsCountOnlyOnAnEstablishedLink) {
  Conversation link;
  link.reach(State::Negotiated);
  EXPECT_TRUE(std::holds_alternative<DatagramNotEstablished>(
      link.session.datagram(datagram_v1(1, kSecond), link.now)));

  link.admit(true);
  EXPECT_EQ(released_samples(link.session.datagram(datagram_v1(1, kSecond), link.now)).size(), 1u);
  // The link negotiated version 7, so history is allowed.
  EXPECT_EQ(
      released_samples(link.session.datagram(datagram_v2(4, 2 * kSecond, 2), link.now)).size(), 3u);

  link.close(GoodbyeReason::Shutdown);
  EXPECT_TRUE(std::holds_alternative<DatagramNotEstablished>(
      link.session.datagram(datagram_v1(5, 3 * kSecond), link.now)));
}

// A version 2 datagram on a link established with {1, 3} is reported as malformed with
// unsupported_version(2), not silently dropped.
TEST(SessionRecords, DatagramHistoryNeedsVersionFour) {
  Conversation link;
  link.establish({1, 3});
  const DatagramResult result = link.session.datagram(datagram_v2(2, kSecond, 0), link.now);
  ASSERT_TRUE(std::holds_alternative<DatagramMalformed>(result));
  EXPECT_EQ(std::get<DatagramMalformed>(result).error, WireError::unsupported_version(2));
}

}  // namespace
}  // namespace tamrin::test
