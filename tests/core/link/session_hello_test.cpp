/*
 * Tests the Hello handshake. The iPad offers a version range and a datagram payload size. The
 * session either asks the host for admission with the negotiated values, or refuses at once by
 * sending a HelloAck and closing with a Refused end. After admission it sends the accepting
 * HelloAck, reports Established and sends the first Ping. Other tests cover admit called outside
 * Negotiated, a Goodbye that arrives before admission and a Hello fed in one byte at a time.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/link/session.hpp"
#include "tests/core/link/session_fixture.hpp"

namespace tamrin::test {
namespace {

using State = Session::State;

// Hello from the iPad, and the connector's verdict before admission.
struct HelloCase {
  std::string name;
  bool trusted;
  VersionRange versions;
  std::uint16_t payload;
  // Accepted: what RequestAdmission carries.
  std::optional<LinkNegotiated> negotiated;
  // Refused: the HelloAck result and the range it names.
  HelloResult result = HelloResult::Accepted;
  // The refused range defaults to empty and is read only when negotiated is empty.
  VersionRange refused_range{};
};

TEST(SessionHello, NegotiatesOrRefuses) {
  // Against the own range 1..7 and payload 1200, the version is the highest shared one and the
  // payload is the smaller of the two sizes. Any payload below 56 is DatagramTooSmall. An
  // untrusted iPad is never negotiated: an iPad whose range tops out at 1 gets VersionUnsupported
  // naming 2..7, and every other untrusted iPad gets PairingRequired, even 8..9, which shares no
  // version.
  const HelloCase cases[] = {
      {"trusted 1..7, payload above own", true, {1, 7}, 1500, LinkNegotiated{7, 1200}},
      {"trusted 1..3, payload below own", true, {1, 3}, 900, LinkNegotiated{3, 900}},
      {"trusted 1..1 is served at version 1", true, {1, 1}, 1200, LinkNegotiated{1, 1200}},
      {"trusted 7..200 meets at own maximum", true, {7, 200}, 1200, LinkNegotiated{7, 1200}},
      {"smallest payload", true, {1, 7}, 56, LinkNegotiated{7, 56}},
      {"payload 55", true, {1, 7}, 55, {}, HelloResult::DatagramTooSmall, {1, 7}},
      {"payload 0", true, {1, 7}, 0, {}, HelloResult::DatagramTooSmall, {1, 7}},
      {"trusted 8..9", true, {8, 9}, 1200, {}, HelloResult::VersionUnsupported, {1, 7}},
      // An iPad too old to pair is told which versions could; a newer one is told to pair.
      {"untrusted 1..1", false, {1, 1}, 1200, {}, HelloResult::VersionUnsupported, {2, 7}},
      {"untrusted 2..3", false, {2, 3}, 1200, {}, HelloResult::PairingRequired, {1, 7}},
      {"untrusted 1..7", false, {1, 7}, 1200, {}, HelloResult::PairingRequired, {1, 7}},
      {"untrusted 8..9", false, {8, 9}, 1200, {}, HelloResult::PairingRequired, {1, 7}},
  };
  for (const HelloCase& c : cases) {
    SCOPED_TRACE(c.name);
    Conversation link(c.trusted ? trusted_config() : untrusted_config());
    const SessionActions actions = link.ipad(Hello{c.versions, c.payload});
    if (c.negotiated) {
      EXPECT_EQ(actions, (SessionActions{{SessionAction::RequestAdmission{*c.negotiated}}}));
      EXPECT_EQ(link.session.state(), State::Negotiated);
      EXPECT_EQ(link.session.negotiated(), c.negotiated);
    } else {
      // A refusing HelloAck carries version 0 and payload 0, and names a range: the own range, or
      // 2..7 when the untrusted iPad is too old to pair.
      EXPECT_EQ(sent(actions), (std::vector<Message>{HelloAck{c.result, 0, c.refused_range, 0}}));
      EXPECT_EQ(end_of(actions), (LinkEnd{LinkEnd::Refused{c.result, c.refused_range}}));
      // Exactly two actions come out: the HelloAck send, then Closed.
      EXPECT_EQ(actions.size(), 2u);
    }
  }
}

TEST(SessionHello, OwnRangeBelowPairingVersionTellsUntrustedIpadToPair) {
  SessionConfig config = untrusted_config();
  // Here the own range is 1..1, so neither side has a pairing version. Even so, the untrusted 1..1
  // iPad is told PairingRequired naming 1..1, not VersionUnsupported as it is against own 1..7.
  config.versions = {1, 1};
  Conversation link(config);
  const SessionActions actions = link.ipad(Hello{{1, 1}, 1200});
  EXPECT_EQ(sent(actions),
            (std::vector<Message>{HelloAck{HelloResult::PairingRequired, 0, {1, 1}, 0}}));
}

TEST(SessionHello, AdmissionSendsHelloAckThenEstablishedThenTheFirstPing) {
  Conversation link;
  link.ipad(Hello{{1, 7}, 1500});
  const SessionActions actions = link.admit(true);

  // The iPad offered 1500, but the ack names 1200, the negotiated payload. The first Ping has
  // sequence 1 and carries the current clock, kStart.
  EXPECT_EQ(trace_text(actions), "[send(0x02), Established, send(0x03)]");
  EXPECT_EQ(sent(actions), (std::vector<Message>{HelloAck{HelloResult::Accepted, 7, {1, 7}, 1200},
                                                 Ping{1, kStart}}));
  EXPECT_EQ(actions[1], (SessionAction{SessionAction::Established{LinkNegotiated{7, 1200}}}));
  EXPECT_EQ(link.session.state(), State::Established);
}

TEST(SessionHello, RefusedAdmissionIsControllerBusyWithTheOwnRange) {
  Conversation link;
  link.ipad(Hello{{2, 5}, 1200});
  // A refused admission answers ControllerBusy and names the own range 1..7, not the iPad's 2..5.
  const SessionActions actions = link.admit(false);

  EXPECT_EQ(sent(actions),
            (std::vector<Message>{HelloAck{HelloResult::ControllerBusy, 0, {1, 7}, 0}}));
  EXPECT_EQ(end_of(actions), (LinkEnd{LinkEnd::Refused{HelloResult::ControllerBusy, {1, 7}}}));
}

TEST(SessionHello, AdmitOutsideNegotiatedDoesNothing) {
  Conversation waiting;
  // admit acts only in Negotiated. Before any Hello and after establishment it returns nothing and
  // leaves the state alone.
  EXPECT_TRUE(waiting.admit(true).empty());
  EXPECT_EQ(waiting.session.state(), State::AwaitingHello);

  Conversation live;
  live.establish();
  EXPECT_TRUE(live.admit(true).empty());
  EXPECT_TRUE(live.admit(false).empty());
  EXPECT_EQ(live.session.state(), State::Established);
}

TEST(SessionHello, GoodbyeBeforeAdmissionClosesWithoutAnswer) {
  Conversation link;
  link.ipad(Hello{{1, 7}, 1200});
  // A peer Goodbye closes at once, with no record sent back.
  const SessionActions actions = link.ipad(Goodbye{GoodbyeReason::UserDisconnect});

  EXPECT_EQ(actions, (SessionActions{{SessionAction::Closed{
                         LinkEnd{LinkEnd::PeerGoodbye{GoodbyeReason::UserDisconnect}}}}}));
  // The host's late answer finds nothing to admit.
  EXPECT_TRUE(link.admit(true).empty());
}

TEST(SessionHello, HelloAndAdmissionSplitAcrossChunks) {
  Conversation link;
  const Bytes hello = record(Hello{{1, 7}, 1200});
  // Each byte but the last is fed on its own and must produce nothing, because the session buffers
  // a partial record. The final byte completes the record.
  for (std::size_t i = 0; i + 1 < hello.size(); ++i) {
    EXPECT_TRUE(link.bytes(ByteView(hello).subspan(i, 1)).empty());
  }
  EXPECT_EQ(link.bytes(ByteView(hello).last(1)),
            (SessionActions{{SessionAction::RequestAdmission{LinkNegotiated{7, 1200}}}}));
}

}  // namespace
}  // namespace tamrin::test
