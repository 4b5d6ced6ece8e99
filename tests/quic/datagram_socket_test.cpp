// Which local address a datagram reached, and which source a reply asks for: the decisions both
// systems' socket calls rest on.

#include "quic/datagram_socket.hpp"

#include <gtest/gtest.h>

namespace tamrin {
namespace {

asio::ip::udp::endpoint at(const char* address, std::uint16_t port) {
  return {asio::ip::make_address(address), port};
}

TEST(DatagramSocket, TheReachedAddressIsWrittenInTheSocketsFamily) {
  struct Case {
    const char* destination;
    asio::ip::udp::endpoint bound;
    asio::ip::udp::endpoint reached;
  };
  for (const Case& c : {
           Case{"127.0.0.2", at("0.0.0.0", 47282), at("127.0.0.2", 47282)},
           // A dual-stack socket names IPv4 peers by their IPv4-mapped form; ngtcp2 compares
           // a path's addresses byte for byte, so ours must match.
           Case{"192.168.1.20", at("::", 47282), at("::ffff:192.168.1.20", 47282)},
           Case{"::ffff:192.168.1.20", at("::", 47282), at("::ffff:192.168.1.20", 47282)},
           Case{"fe80::1", at("::", 5000), at("fe80::1", 5000)},
       }) {
    SCOPED_TRACE(c.destination);
    EXPECT_EQ(reached_endpoint(asio::ip::make_address(c.destination), c.bound), c.reached);
  }
}

TEST(DatagramSocket, AReplyAsksForAnIpv4SourceForIpv4PeersOnEitherSocket) {
  struct Case {
    const char* local;
    std::optional<ReplySource::Family> family;
    const char* source;
  };
  for (const Case& c : {
           Case{"127.0.0.2", ReplySource::Family::V4, "127.0.0.2"},
           Case{"::ffff:10.0.0.7", ReplySource::Family::V4, "10.0.0.7"},
           Case{"2001:db8::5", ReplySource::Family::V6, "2001:db8::5"},
           // Nothing learnt: the system chooses, as before.
           Case{"0.0.0.0", std::nullopt, ""},
           Case{"::", std::nullopt, ""},
       }) {
    SCOPED_TRACE(c.local);
    const std::optional<ReplySource> source = reply_source(at(c.local, 47282));
    ASSERT_EQ(source.has_value(), c.family.has_value());
    if (!source) {
      continue;
    }
    EXPECT_EQ(source->family, *c.family);
    const asio::ip::address expected = asio::ip::make_address(c.source);
    if (source->family == ReplySource::Family::V4) {
      EXPECT_EQ(asio::ip::address(source->v4), expected);
    } else {
      EXPECT_EQ(asio::ip::address(source->v6), expected);
    }
  }
}

}  // namespace
}  // namespace tamrin
