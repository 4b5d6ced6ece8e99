/*
 * Tests drive a SessionTransport for one connection through the calls a QUIC stack would make
 * (streams opened, bytes, endings, datagrams, events and ticks) and check what reaches a
 * RecordingLinkPort host, a FakePort and the trace lines. The fixture's deliver plays the iPad's
 * side of the control stream: it takes every unsent piece from the writer, reports it sent and
 * acknowledged, and reassembles the bytes into records. Most tests call run or connect, feed
 * records with stream_bytes, then read the answers with deliver and the single recorded close with
 * only_end. The trust state is shared, and some tests edit it directly to open pairing offers or
 * expire allow requests.
 */
#include "quic/session_transport.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/trust/memory_trust_store.hpp"
#include "core/trust/trust_state.hpp"
#include "core/wire/record_assembler.hpp"
#include "tests/core/link/session_fixture.hpp"
#include "tests/support/pen_bytes.hpp"
#include "tests/support/recording_link_port.hpp"

namespace tamrin::test {
namespace {

// Traces name this connection as "peer-7".
constexpr std::uint64_t kConnection = 7;
// QUIC stream numbers as the iPad opens them: bidirectional 0, 4, 8, ..., unidirectional 2, 6.
constexpr std::int64_t kBidi0 = 0;
constexpr std::int64_t kBidi1 = 4;
constexpr std::int64_t kUni0 = 2;

// Counts calls to leave_registry and finish, so tests can check that a closing link makes each
// call once and, when the writer is stalled, that finish waits.
class FakePort : public TransportPort {
 public:
  void leave_registry() override { ++left; }
  void finish() override { ++finished; }
  int left = 0;
  int finished = 0;
};

// The certificate run passes unless a test asks for none; without it, ceremony records end the
// link with "no certificate".
PeerCertificate ipad_certificate() {
  return PeerCertificate{kIpadName, Bytes(65, 0x04), kIpad};
}

// A Hello record offering versions low through high; the defaults are what the admitted-link tests
// send.
Bytes hello(std::uint8_t low = 1, std::uint8_t high = 7) {
  return record(Hello{VersionRange{low, high}, 1200});
}

class SessionTransportTest : public ::testing::Test {
 protected:
  // The nonce function always returns kConnectorNonce, which the pairing and allow tests expect in
  // the challenges. Members are built in declaration order, so host, trust, port and traces
  // already exist when transport takes them.
  SessionTransportTest()
      : trust(TrustState::open(std::make_shared<MemoryTrustStore>()).value()),
        transport(
            kConnection, 4, host, trust, port, [] { return kConnectorNonce; },
            [this](std::string_view line) { traces.emplace_back(line); }) {}

  // Picks the trusted or untrusted configuration and the iPad certificate or none, always starting
  // at kStart.
  void run(bool trusted = true, bool with_certificate = true) {
    transport.run(trusted ? trusted_config() : untrusted_config(),
                  with_certificate ? std::optional(ipad_certificate()) : std::nullopt, kStart);
  }

  // The common way to an admitted link: trusted run, bidirectional stream 0 opened, then a Hello
  // on it. Afterwards the writer holds a HelloAck and a Ping.
  void connect() {
    run();
    ASSERT_TRUE(transport.stream_opened(kBidi0, true, kStart));
    transport.stream_bytes(kBidi0, hello(), kStart);
  }

  // The writer sends everything it holds and the iPad acknowledges it; returns the records.
  std::vector<Message> deliver(std::uint64_t now = kStart) {
    Bytes bytes;
    for (ByteView piece : transport.writer().unsent()) {
      bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    // control_acknowledged takes the absolute stream offset, not a count, so stream_end
    // accumulates: 20 bytes then 15 bytes are acknowledged as 20 and then 35.
    transport.control_sent(bytes.size(), now);
    stream_end += bytes.size();
    transport.control_acknowledged(stream_end);
    std::vector<Message> messages;
    // received keeps an unfinished record between calls, so a record split across two deliveries
    // still comes out whole.
    for (auto& message : received.push(bytes).messages) {
      messages.push_back(std::move(message));
    }
    return messages;
  }

  // Delivers until the writer holds nothing more.
  std::vector<Message> deliver_all(std::uint64_t now = kStart) {
    std::vector<Message> all;
    // Stops at the first delivery that yields no complete record.
    for (auto batch = deliver(now); !batch.empty(); batch = deliver(now)) {
      all.insert(all.end(), batch.begin(), batch.end());
    }
    return all;
  }

  // Gives the LinkEnd only when the host recorded exactly one close; none or several give nullopt,
  // so comparing with a LinkEnd also checks that the link closed once.
  std::optional<LinkEnd> only_end() const {
    const auto closed = host.closed();
    if (closed.size() != 1) {
      return std::nullopt;
    }
    EXPECT_EQ(closed[0].first, kConnection);
    return closed[0].second;
  }

  RecordingLinkPort host;
  SharedTrustState trust;
  FakePort port;
  std::vector<std::string> traces;
  SessionTransport transport;
  // The iPad's acknowledged offset on the control stream, carried across deliver calls.
  std::uint64_t stream_end = 0;
  RecordAssembler received;
};

TEST_F(SessionTransportTest, TrustedHelloIsAdmittedAndAnsweredWithHelloAckThenPing) {
  connect();
  EXPECT_EQ(host.connected(), std::vector<std::uint64_t>{kConnection});
  const auto messages = deliver();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<HelloAck>(messages[0]));
  EXPECT_EQ(std::get<HelloAck>(messages[0]).result, HelloResult::Accepted);
  EXPECT_TRUE(std::holds_alternative<Ping>(messages[1]));
  // One line for the stream, one for choosing it as the control stream, then the session's actions
  // for the Hello.
  EXPECT_EQ(traces, (std::vector<std::string>{
                        "peer-7: bidirectional stream 0",
                        "peer-7: control stream 0",
                        "peer-7: session -> [RequestAdmission]",
                    }));
  EXPECT_TRUE(host.closed().empty());
}

TEST_F(SessionTransportTest, HostRefusalEndsTheLinkWithTheRefusingHelloAck) {
  // The host refuses admission, so the Hello is answered with a refusing HelloAck and the link
  // ends.
  host.set_admit(false);
  connect();
  const auto messages = deliver();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(std::get<HelloAck>(messages[0]).result, HelloResult::ControllerBusy);
  ASSERT_TRUE(only_end());
  EXPECT_TRUE(std::holds_alternative<LinkEnd::Refused>(only_end()->value));
  EXPECT_EQ(port.left, 1);
  EXPECT_EQ(port.finished, 1);
}

TEST_F(SessionTransportTest, ControlReadsAreAtMost260Bytes) {
  run();
  ASSERT_TRUE(transport.stream_opened(kBidi0, true, kStart));
  // Hellos past the read boundary: the second one inside the first read closes the link, and
  // nothing after that read is looked at.
  Bytes bytes = hello();
  // Just over 300 bytes of Hellos, so the stream data runs past the 260-byte read.
  while (bytes.size() < 300) {
    const Bytes again = hello();
    bytes.insert(bytes.end(), again.begin(), again.end());
  }
  transport.stream_bytes(kBidi0, bytes, kStart);
  ASSERT_GE(traces.size(), 3u);
  EXPECT_EQ(traces[1], "peer-7: control stream 0");
  EXPECT_EQ(traces[2],
            "peer-7: session -> [RequestAdmission, send(0x05), closed(ProtocolError(\"unexpected "
            "Hello record\"))]");
  // Exactly three lines: the bytes past the first 260 never reach the session.
  EXPECT_EQ(traces.size(), 3u);
}

TEST_F(SessionTransportTest, ReadsAfterTheClaimAreTracedWithTheirSizeAndFirstRecordType) {
  connect();
  deliver();
  Bytes pongs;
  // Over 300 bytes of Pongs, so the stream data is taken in two reads.
  while (pongs.size() < 300) {
    const Bytes pong = record(Pong{1, 2});
    pongs.insert(pongs.end(), pong.begin(), pong.end());
  }
  transport.stream_bytes(kBidi0, pongs, kStart);
  // The first read is exactly 260 bytes; the second is the remaining pongs.size() - 260 bytes, and
  // its traced type is whatever byte sits at offset 260, so a read need not start on a record
  // boundary. Pongs give the session no actions.
  const std::vector<std::string> expected_tail = {
      "peer-7: control 260 bytes, first record type 0x04",
      "peer-7: session -> []",
      fmt::format("peer-7: control {} bytes, first record type 0x{:02x}", pongs.size() - 260,
                  pongs[260]),
      "peer-7: session -> []",
  };
  ASSERT_GE(traces.size(), expected_tail.size());
  EXPECT_EQ(std::vector<std::string>(traces.end() - expected_tail.size(), traces.end()),
            expected_tail);
  EXPECT_TRUE(host.closed().empty());
}

TEST_F(SessionTransportTest, TheFirstBidirectionalStreamToCarryBytesIsTheControlStream) {
  run();
  ASSERT_TRUE(transport.stream_opened(kBidi0, true, kStart));
  // Both streams are open, but neither is the control stream until one of them carries bytes.
  ASSERT_TRUE(transport.stream_opened(kBidi1, true, kStart));
  transport.stream_bytes(kBidi1, hello(), kStart);
  EXPECT_EQ(transport.control_stream(), kBidi1);
  EXPECT_EQ(host.connected().size(), 1u);
  deliver();

  // The silent first stream speaks up later: that is data on another stream.
  transport.stream_bytes(kBidi0, hello(), kStart);
  EXPECT_EQ(traces.back(), "peer-7: bytes on a stream that is not the control stream");
  const auto messages = deliver();
  ASSERT_EQ(messages.size(), 1u);
  // The late bytes on stream 0 close the link with a ProtocolError Goodbye.
  EXPECT_EQ(std::get<Goodbye>(messages[0]).reason, GoodbyeReason::ProtocolError);
  EXPECT_EQ(only_end(), (LinkEnd{LinkEnd::Local{GoodbyeReason::ProtocolError}}));
}

TEST_F(SessionTransportTest, AnyByteOnAUnidirectionalStreamEndsTheLink) {
  connect();
  deliver();
  ASSERT_TRUE(transport.stream_opened(kUni0, false, kStart));
  // An empty unidirectional stream that ends is dropped without closing anything.
  transport.stream_ended(kUni0, kStart);
  EXPECT_TRUE(host.closed().empty()) << "a stream that ends without bytes is only dropped";
  transport.stream_bytes(kUni0, Bytes{0x00}, kStart);
  EXPECT_EQ(std::get<Goodbye>(deliver().at(0)).reason, GoodbyeReason::ProtocolError);
  EXPECT_EQ(only_end(), (LinkEnd{LinkEnd::Local{GoodbyeReason::ProtocolError}}));
  EXPECT_EQ(traces[traces.size() - 2], "peer-7: unidirectional stream 2");
}

TEST_F(SessionTransportTest, AFifthStreamInEitherDirectionEndsTheLink) {
  connect();
  deliver();
  ASSERT_TRUE(transport.stream_opened(4, true, kStart));
  ASSERT_TRUE(transport.stream_opened(2, false, kStart));
  ASSERT_TRUE(transport.stream_opened(6, false, kStart));
  // Stream 0 from connect plus 4, 2 and 6 make four streams; 8 is the fifth, so stream_opened
  // returns false and the link closes.
  EXPECT_FALSE(transport.stream_opened(8, true, kStart));
  EXPECT_EQ(traces.back(), "peer-7: too many streams");
  EXPECT_EQ(traces[traces.size() - 2], "peer-7: unidirectional stream 6");
  EXPECT_EQ(std::get<Goodbye>(deliver().at(0)).reason, GoodbyeReason::ProtocolError);
  EXPECT_EQ(only_end(), (LinkEnd{LinkEnd::Local{GoodbyeReason::ProtocolError}}));
}

TEST_F(SessionTransportTest, StreamEndingsAndFailures) {
  // Each case ends the control stream differently and names the LinkEnd the host must record.
  struct Case {
    const char* name;
    void (*act)(SessionTransport&);
    LinkEnd end;
  };
  const Case cases[] = {
      {"the iPad finishes the control stream",
       [](SessionTransport& t) { t.stream_ended(kBidi0, kStart); },
       {LinkEnd::Transport{"control stream ended"}}},
      {"the iPad resets the control stream",
       [](SessionTransport& t) { t.stream_failed(kBidi0, "control stream reset", kStart); },
       {LinkEnd::Transport{"control stream reset"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingLinkPort local_host;
    FakePort local_port;
    // A fresh host, port and transport per case, since each case closes its link; the trust state
    // is shared, and the trace callback is left out.
    SessionTransport t(kConnection, 4, local_host, trust, local_port,
                       [] { return kConnectorNonce; });
    t.run(trusted_config(), ipad_certificate(), kStart);
    ASSERT_TRUE(t.stream_opened(kBidi0, true, kStart));
    t.stream_bytes(kBidi0, hello(), kStart);
    c.act(t);
    ASSERT_EQ(local_host.closed().size(), 1u);
    EXPECT_EQ(local_host.closed()[0].second, c.end);
    EXPECT_EQ(local_port.left, 1);
  }
}

TEST_F(SessionTransportTest, AStalledWriterTakesFourRecordsThenThirtyTwoWaitAndTheNextOverflows) {
  connect();
  // HelloAck and Ping are in flight; two commands fill the writer.
  for (int i = 0; i < 2 + 32; ++i) {
    transport.event({ConnectionEvent::SendCommand{Bytes{0x01, static_cast<std::uint8_t>(i)}}},
                    kStart);
  }
  EXPECT_EQ(transport.writer().size(), 4u);
  EXPECT_EQ(transport.pending(), 32u);
  EXPECT_TRUE(host.closed().empty());

  // The 35th command finds both the writer and the waiting queue full.
  transport.event({ConnectionEvent::SendCommand{Bytes{0x02}}}, kStart);
  EXPECT_EQ(only_end(), (LinkEnd{LinkEnd::ControlQueueFull{}}));
  EXPECT_EQ(port.finished, 0) << "the finishing task still waits for room in the writer";

  // Once the iPad reads again, every record queued before the close still reaches it.
  const auto messages = deliver_all();
  EXPECT_EQ(messages.size(), 2u + 2u + 32u);
  // The last record is command 33; the overflowing {0x02} is never delivered.
  EXPECT_EQ(std::get<Command>(messages.back()).payload, (Bytes{0x01, 33}));
  EXPECT_EQ(port.finished, 1);
}

// Answers to a burst of frames come faster than the iPad's acknowledgements: a record that has
// been written frees its place even while the iPad has not acknowledged it yet.
TEST_F(SessionTransportTest, WrittenRecordsFreeTheirPlaceBeforeTheyAreAcknowledged) {
  connect();
  Bytes written;
  // Each command's bytes are reported sent at once and never acknowledged in the loop, so places
  // free as soon as records are written.
  for (int i = 0; i < 100; ++i) {
    transport.event({ConnectionEvent::SendCommand{Bytes{0x01, static_cast<std::uint8_t>(i)}}},
                    kStart);
    for (ByteView piece : transport.writer().unsent()) {
      written.insert(written.end(), piece.begin(), piece.end());
      transport.control_sent(piece.size(), kStart);
    }
  }
  EXPECT_TRUE(host.closed().empty());
  EXPECT_EQ(transport.pending(), 0u);
  // Two for HelloAck and Ping, plus all 100 commands.
  EXPECT_EQ(transport.writer().held(), 2u + 100u) << "kept until acknowledged";
  transport.control_acknowledged(written.size());
  EXPECT_EQ(transport.writer().held(), 0u);
  EXPECT_EQ(received.push(written).messages.size(), 2u + 100u);
}

// The stack counts stream data acknowledged only from the front: an iPad that withholds the
// acknowledgement of its first record leaves every later one written but unacknowledged, while
// its acknowledgements of later packets keep the stack writing.
TEST_F(SessionTransportTest, WrittenRecordsWaitingForOneAcknowledgementAreCapped) {
  connect();
  const std::size_t cap = SessionTransport::kMaxUnacknowledged;
  std::size_t commands = 0;
  // The 2 * cap bound keeps the loop finite should the link never close.
  while (host.closed().empty() && commands < 2 * cap) {
    transport.event(
        {ConnectionEvent::SendCommand{Bytes{0x01, static_cast<std::uint8_t>(commands)}}}, kStart);
    ++commands;
    for (ByteView piece : transport.writer().unsent()) {
      transport.control_sent(piece.size(), kStart);
    }
  }
  // HelloAck and Ping, then the commands up to the cap.
  EXPECT_EQ(commands, cap - 2);
  EXPECT_EQ(only_end(), (LinkEnd{LinkEnd::ControlQueueFull{}}));
  EXPECT_EQ(transport.writer().held(), cap) << "nothing is kept beyond the cap";
}

TEST_F(SessionTransportTest, AWriterThatEndedRefusesTheNextRecord) {
  connect();
  deliver();
  // An ended writer refuses records like a full one.
  transport.writer().end();
  transport.event({ConnectionEvent::SendCommand{Bytes{0x01}}}, kStart);
  EXPECT_EQ(only_end(), (LinkEnd{LinkEnd::ControlQueueFull{}}));
  EXPECT_EQ(port.finished, 1);
}

TEST_F(SessionTransportTest, ACommandBeforeHelloIsDiscardedAndOneAfterArrives) {
  run();
  ASSERT_TRUE(transport.stream_opened(kBidi0, true, kStart));
  // Sent before the Hello: it is dropped, not queued.
  transport.event({ConnectionEvent::SendCommand{Bytes{0x09}}}, kStart);
  transport.stream_bytes(kBidi0, hello(), kStart);
  transport.event({ConnectionEvent::SendCommand{Bytes{0x0A}}}, kStart);
  const auto messages = deliver();
  // HelloAck, Ping, then only the command sent after the Hello.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(std::get<Command>(messages[2]).payload, Bytes{0x0A});
}

TEST_F(SessionTransportTest, ANoticeSentJustBeforeACloseReachesTheIpadBeforeTheGoodbye) {
  connect();
  deliver();
  transport.event({ConnectionEvent::SendCommand{Bytes{0x0B}}}, kStart);
  transport.event({ConnectionEvent::CloseWith{GoodbyeReason::Replaced}}, kStart);
  // A second close after the first is ignored; only Replaced is sent and recorded.
  transport.event({ConnectionEvent::CloseWith{GoodbyeReason::Shutdown}}, kStart);
  const auto messages = deliver_all();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(std::get<Command>(messages[0]).payload, Bytes{0x0B});
  EXPECT_EQ(std::get<Goodbye>(messages[1]).reason, GoodbyeReason::Replaced);
  EXPECT_EQ(only_end(), (LinkEnd{LinkEnd::Local{GoodbyeReason::Replaced}}));
  EXPECT_EQ(port.left, 1);
  EXPECT_EQ(port.finished, 1);

  // A closed link takes nothing more.
  transport.datagram(datagram_v1(1, kStart), kStart);
  transport.tick(kStart + 10 * kSecond);
  EXPECT_TRUE(host.datagrams().empty());
  EXPECT_EQ(host.closed().size(), 1u);
}

TEST_F(SessionTransportTest, ASessionThatTimesOutBeforeAnyStreamWritesNothing) {
  run();
  // Five seconds with no stream opened is enough to time out the handshake.
  transport.tick(kStart + 5 * kSecond);
  EXPECT_EQ(only_end(), (LinkEnd{LinkEnd::HandshakeTimeout{}}));
  EXPECT_TRUE(transport.writer().unsent().empty());
  EXPECT_EQ(port.finished, 1);
}

TEST_F(SessionTransportTest, DatagramsReachTheHostInReleaseOrder) {
  connect();
  deliver();
  // Sequence 3 carries 2 and 1 in its history; 2 then arrives late and is a duplicate.
  transport.datagram(datagram_v2(3, kStart, 2), kStart);
  transport.datagram(datagram_v2(2, kStart, 1), kStart);
  transport.datagram(Bytes{0x00, 0x01}, kStart);
  const auto datagrams = host.datagrams();
  ASSERT_EQ(datagrams.size(), 3u);
  // In release order, the i-th datagram the host holds is numbered sample i + 1.
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    const PenSampleBytes expected = numbered_sample(static_cast<std::uint32_t>(i + 1));
    EXPECT_EQ(datagrams[i].second, Bytes(expected.begin(), expected.end()));
  }
  EXPECT_TRUE(host.closed().empty()) << "a malformed datagram is only dropped";
}

TEST_F(SessionTransportTest, AnAllowRefusalClosesALinkThatIsNotPrompting) {
  connect();
  deliver();
  // No prompt is open, so the refusal closes the link with a Shutdown Goodbye rather than an
  // AllowResult.
  transport.event({ConnectionEvent::AllowRefuse{AllowOutcome::expired()}}, kStart);
  EXPECT_EQ(std::get<Goodbye>(deliver().at(0)).reason, GoodbyeReason::Shutdown);
  EXPECT_EQ(only_end(), (LinkEnd{LinkEnd::Local{GoodbyeReason::Shutdown}}));
}

TEST_F(SessionTransportTest, CeremonyActionsWithoutACertificateEndTheLink) {
  run(false, false);
  ASSERT_TRUE(transport.stream_opened(kBidi0, true, kStart));
  // An untrusted run with no certificate: the allow request ends the link before anything is
  // written.
  transport.stream_bytes(
      kBidi0, record(AllowRequest{VersionRange{7, 7}, commitment_to(kIpadNonce), kIpadName}),
      kStart);
  EXPECT_EQ(only_end(), (LinkEnd{LinkEnd::Transport{"no certificate"}}));
  EXPECT_TRUE(deliver().empty());
}

TEST_F(SessionTransportTest, PairingAsksTheOfferAndReportsTheVerdictToTheHost) {
  run(false);
  ASSERT_TRUE(transport.stream_opened(kBidi0, true, kStart));
  // An open pairing offer on the shared trust state lets the PairRequest be answered with a
  // challenge.
  trust.with([](TrustState& state) { return state.open_offer(kConnector, "PC", kStart); });
  transport.stream_bytes(
      kBidi0, record(PairRequest{VersionRange{1, 7}, PairMethod::Code, kIpadNonce}), kStart);
  auto messages = deliver();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(std::get<PairChallenge>(messages[0]).nonce, kConnectorNonce);

  // A proof of 32 bytes of 0x77 is judged a wrong code; the verdict goes both to the host and to
  // the iPad before the link ends.
  transport.stream_bytes(kBidi0, record(PairProof{filled32(0x77)}), kStart);
  ASSERT_EQ(host.pairings().size(), 1u);
  EXPECT_EQ(host.pairings()[0].outcome, PairOutcome::wrong_code(4));
  messages = deliver();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(std::get<PairResult>(messages[0]).outcome, PairOutcome::wrong_code(4));
  EXPECT_EQ(only_end(), (LinkEnd{LinkEnd::PairingRefused{PairOutcome::wrong_code(4)}}));
}

TEST_F(SessionTransportTest, PairingWithoutAnOfferIsRefused) {
  run(false);
  ASSERT_TRUE(transport.stream_opened(kBidi0, true, kStart));
  // With no offer opened, the request is refused at once.
  transport.stream_bytes(
      kBidi0, record(PairRequest{VersionRange{1, 7}, PairMethod::Code, kIpadNonce}), kStart);
  EXPECT_EQ(std::get<PairResult>(deliver().at(0)).outcome, PairOutcome::no_offer());
  EXPECT_EQ(only_end(), (LinkEnd{LinkEnd::PairingRefused{PairOutcome::no_offer()}}));
}

class AllowCeremony : public SessionTransportTest {
 protected:
  // Request and reveal: the user is then asked.
  void reach_prompt() {
    trust.with([](TrustState& state) { return state.set_listening(true); });
    run(false);
    ASSERT_TRUE(transport.stream_opened(kBidi0, true, kStart));
    transport.stream_bytes(
        kBidi0, record(AllowRequest{VersionRange{7, 7}, commitment_to(kIpadNonce), kIpadName}),
        kStart);
    const auto challenge = deliver();
    ASSERT_EQ(challenge.size(), 1u);
    ASSERT_EQ(std::get<AllowChallenge>(challenge[0]).nonce, kConnectorNonce);
    transport.stream_bytes(kBidi0, record(AllowReveal{kIpadNonce}), kStart);
  }
};

TEST_F(AllowCeremony, ThePromptGoesToTheHostAndTheUsersConsentTrustsTheLink) {
  reach_prompt();
  ASSERT_EQ(host.allows().size(), 1u);
  EXPECT_EQ(host.allows()[0].connection, kConnection);
  EXPECT_EQ(host.allows()[0].name, kIpadName);
  const auto pending = trust.with([](TrustState& state) { return state.pending_allow(); });
  ASSERT_TRUE(pending && pending->prompted);
  // The code shown by the host is the one the trust state holds for the pending allow.
  EXPECT_EQ(pending->code.value, host.allows()[0].code);

  transport.event({ConnectionEvent::AllowAccept{}}, kStart);
  EXPECT_EQ(std::get<AllowResult>(deliver().at(0)).outcome.kind(), AllowOutcome::Kind::Accepted);
  // After consent, the same link takes a Hello and is admitted.
  transport.stream_bytes(kBidi0, hello(), kStart);
  EXPECT_EQ(std::get<HelloAck>(deliver().at(0)).result, HelloResult::Accepted);
  EXPECT_TRUE(host.closed().empty());
}

TEST_F(AllowCeremony, ARefusalWhilePromptingIsSentAsTheAllowResult) {
  reach_prompt();
  transport.event({ConnectionEvent::AllowRefuse{AllowOutcome::declined()}}, kStart);
  EXPECT_EQ(std::get<AllowResult>(deliver().at(0)).outcome, AllowOutcome::declined());
  EXPECT_EQ(only_end(), (LinkEnd{LinkEnd::AllowRefused{AllowOutcome::declined()}}));
  // The allow state hears that the connection is gone.
  EXPECT_FALSE(trust.with([](TrustState& state) { return state.pending_allow(); }));
}

TEST_F(AllowCeremony, APromptAlreadyOpenAnswersBusy) {
  trust.with([](TrustState& state) { return state.set_listening(true); });
  // The allow state's request expired (no reveal within 5 s), so the prompt step finds nothing.
  run(false);
  ASSERT_TRUE(transport.stream_opened(kBidi0, true, kStart));
  transport.stream_bytes(
      kBidi0, record(AllowRequest{VersionRange{7, 7}, commitment_to(kIpadNonce), kIpadName}),
      kStart);
  deliver();
  // The allow request expires in the trust state before the reveal arrives.
  trust.with([](TrustState& state) { return state.expire_allow(kStart + 6 * kSecond); });
  transport.stream_bytes(kBidi0, record(AllowReveal{kIpadNonce}), kStart + kSecond);
  EXPECT_TRUE(host.allows().empty());
  EXPECT_EQ(std::get<AllowResult>(deliver().at(0)).outcome, AllowOutcome::busy());
  EXPECT_EQ(only_end(), (LinkEnd{LinkEnd::AllowRefused{AllowOutcome::busy()}}));
}

}  // namespace
}  // namespace tamrin::test
