// The listener against the simulated iPad over real QUIC on loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "connector/host_clock.hpp"
#include "core/crypto/peer_fingerprint.hpp"
#include "quic/session_transport.hpp"
#include "tests/support/padsim_link.hpp"

namespace tamrin::test {
namespace {

using namespace std::chrono_literals;

// Between the simulated iPad and the listener on loopback. It passes every packet, except that
// from the listener it drops those larger than `withhold_above`: the iPad never receives, and so
// never acknowledges, a stream record that only such packets carry.
class WithholdingRelay {
 public:
  explicit WithholdingRelay(std::uint16_t listener_port)
      : listener_(asio::ip::make_address("127.0.0.1"), listener_port) {
    read_ipad();
    read_listener();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~WithholdingRelay() {
    io_.stop();
    thread_.join();
  }

  std::uint16_t port() const { return ipad_side_.local_endpoint().port(); }

  std::atomic<std::size_t> withhold_above{std::numeric_limits<std::size_t>::max()};
  std::atomic<std::size_t> withheld{0};

 private:
  void read_ipad() {
    ipad_side_.async_receive_from(
        asio::buffer(from_ipad_), ipad_, [this](const asio::error_code& error, std::size_t size) {
          if (error) {
            return;
          }
          listener_side_.send_to(asio::buffer(from_ipad_, size), listener_, 0, ignored_);
          read_ipad();
        });
  }
  void read_listener() {
    listener_side_.async_receive(
        asio::buffer(from_listener_), [this](const asio::error_code& error, std::size_t size) {
          if (error) {
            return;
          }
          if (size > withhold_above) {
            ++withheld;
          } else {
            ipad_side_.send_to(asio::buffer(from_listener_, size), ipad_, 0, ignored_);
          }
          read_listener();
        });
  }

  asio::io_context io_;
  const asio::ip::udp::endpoint listener_;
  asio::ip::udp::socket ipad_side_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
  asio::ip::udp::socket listener_side_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
  asio::ip::udp::endpoint ipad_;
  std::array<std::uint8_t, 2048> from_ipad_{};
  std::array<std::uint8_t, 2048> from_listener_{};
  asio::error_code ignored_;
  std::thread thread_;
};

TEST_F(PadsimLink, APairedIpadConnectsAndDraws) {
  const auto ipad = ipad_key("paired");
  const std::string key = ipad.first;
  const PeerFingerprint fingerprint = ipad.second;
  start({fingerprint});
  const auto run = run_pad(key, {"--draw", "line", "--samples", "120", "--rate", "480"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(has_line(run.out, "hello-ack result=0 Accepted version=7")) << run.out;
  EXPECT_EQ(host->connected(), std::vector<std::uint64_t>{1});
  // Every contact sample, at least; nothing is lost on loopback.
  EXPECT_GE(host->datagrams().size(), 120u);
  ASSERT_TRUE(eventually([&] { return host->closed().size() == 1; }));
  EXPECT_TRUE(std::holds_alternative<LinkEnd::PeerGoodbye>(ends()[0].value))
      << debug_text(ends()[0]);
}

// Bound to an unspecified address, the listener must answer from the address the iPad reached:
// the iPad's socket takes replies only from there.
TEST_F(PadsimLink, AnIpadIsAnsweredFromTheAddressItReached) {
  struct Case {
    Listening listening;
    std::string host;
  };
  for (const Case& c :
       {Case{Listening::EveryIpv4Address, "127.0.0.2"}, Case{Listening::EveryAddress, "127.0.0.2"},
        Case{Listening::EveryAddress, "::1"}}) {
    SCOPED_TRACE(c.host + (c.listening == Listening::EveryAddress ? " to [::]" : " to 0.0.0.0"));
    TearDown();
    io.restart();
    work.emplace(asio::make_work_guard(io));
    shut_down = false;
    host = std::make_shared<RecordingLinkPort>();
    const auto ipad = ipad_key("reached");
    start({}, c.listening);
    connect_host = c.host;
    const OfferOpened offer = trust->with([&](TrustState& state) {
      return state.open_offer(identity->fingerprint, identity->name, host_clock_now());
    });
    const auto run = run_pad(ipad.first, {"--code", offer.code_text, "--draw", "line", "--samples",
                                          "60", "--rate", "480"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(has_line(run.out, "pair-result code=0 Accepted confirmed=yes")) << run.out;
    EXPECT_TRUE(has_line(run.out, "hello-ack result=0")) << run.out;
    EXPECT_GE(host->datagrams().size(), 60u);
  }
}

// The iPad acknowledges every packet but those carrying one early record, so the records written
// after it can never be released; the link ends once the cap of them is reached.
TEST_F(PadsimLink, AnIpadThatWithholdsOneAcknowledgementIsClosedAtTheCap) {
  const auto ipad = ipad_key("withhold");
  start({ipad.second});
  WithholdingRelay relay(port);
  port = relay.port();
  auto pad = start_pad(ipad.first, {"--hold", "20"});
  ASSERT_TRUE(eventually([&] { return !host->connected().empty(); }));
  const LinkKey link = LinkKey::wifi(host->connected()[0]);
  // Small records travel in packets well below this; the large one never does.
  relay.withhold_above = 200;
  listener->send_command(link, Bytes(250, 0x55));
  for (std::size_t i = 0; i < SessionTransport::kMaxUnacknowledged + 16 && host->closed().empty();
       ++i) {
    listener->send_command(link, Bytes{0x52, 0x01});
    // Paced, so that each is written before the next and the connection's own queues, which
    // would end the link by themselves, never fill.
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(eventually([&] { return !host->closed().empty(); }, 10s));
  EXPECT_EQ(ends()[0], (LinkEnd{LinkEnd::ControlQueueFull{}})) << debug_text(ends()[0]);
  EXPECT_GT(relay.withheld, 0u);
  pad->wait(1s);
}

TEST_F(PadsimLink, EmptyAndGarbageDatagramsLeaveTheListenerServing) {
  const auto ipad = ipad_key("noise");
  start({ipad.second});
  asio::io_context noise_io;
  asio::ip::udp::socket noise(noise_io, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
  const asio::ip::udp::endpoint target(asio::ip::make_address("127.0.0.1"), port);
  // Empty, one byte, a long-header byte alone, a short header with nothing known behind it.
  for (const std::vector<std::uint8_t>& packet :
       {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0x00},
        std::vector<std::uint8_t>{0xC0}, std::vector<std::uint8_t>(40, 0x41)})
    noise.send_to(asio::buffer(packet), target);
  const auto run = run_pad(ipad.first, {"--draw", "line", "--samples", "20"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(has_line(run.out, "hello-ack result=0 Accepted")) << run.out;
}

TEST_F(PadsimLink, AnUnknownIpadIsRefusedInTlsWhenNoCeremonyIsOpen) {
  const auto ipad = ipad_key("unknown");
  const std::string key = ipad.first;
  const PeerFingerprint fingerprint = ipad.second;
  start();
  const auto run = run_pad(key, {});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_TRUE(has_line(run.out, "handshake-failed")) << run.out;
  ASSERT_TRUE(eventually([&] { return !host->refused().empty(); }));
  const auto refused = host->refused();
  ASSERT_EQ(refused.size(), 1u);
  ASSERT_TRUE(refused[0].peer);
  EXPECT_EQ(refused[0].peer->fingerprint, fingerprint);
  EXPECT_EQ(refused[0].refusal, PairRefusal::UnknownPeer);
  EXPECT_TRUE(host->connected().empty());
}

TEST_F(PadsimLink, PairingByCodeThenHelloOnTheSameConnection) {
  const auto ipad = ipad_key("pairing");
  const std::string key = ipad.first;
  const PeerFingerprint fingerprint = ipad.second;
  start();
  const OfferOpened offer = trust->with([&](TrustState& state) {
    return state.open_offer(identity->fingerprint, identity->name, host_clock_now());
  });
  const auto run = run_pad(key, {"--code", offer.code_text});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(has_line(run.out, "pair-result code=0 Accepted confirmed=yes")) << run.out;
  EXPECT_TRUE(has_line(run.out, "hello-ack result=0")) << run.out;
  ASSERT_EQ(host->pairings().size(), 1u);
  EXPECT_TRUE(host->pairings()[0].outcome.is_accepted());
  EXPECT_EQ(host->connected(), std::vector<std::uint64_t>{host->pairings()[0].connection});
  EXPECT_TRUE(trust->with([&](TrustState& state) { return state.is_trusted(fingerprint); }));
}

TEST_F(PadsimLink, TheAllowCeremonyEndsAsTheUserAnswers) {
  struct Case {
    bool accept;
    int status;
    std::string result_line;
  };
  for (const Case& c : {Case{true, 0, "allow-result code=0 Accepted confirmed=yes"},
                        Case{false, 3, "allow-result code=1 Declined"}}) {
    SCOPED_TRACE(c.accept ? "accepted" : "declined");
    TearDown();
    io.restart();
    work.emplace(asio::make_work_guard(io));
    shut_down = false;
    host = std::make_shared<RecordingLinkPort>();
    const auto ipad = ipad_key(c.accept ? "allow-yes" : "allow-no");
    const std::string key = ipad.first;
    const PeerFingerprint fingerprint = ipad.second;
    start();
    trust->with([](TrustState& state) { return state.set_listening(true); });
    auto pad = start_pad(key, {"--allow"});
    ASSERT_TRUE(eventually([&] { return !host->allows().empty(); }));
    const auto request = host->allows()[0];
    const auto answer = trust->with([&](TrustState& state) {
      return state.decide({request.connection, fingerprint, AllowCode{request.code}}, c.accept,
                          host_clock_now());
    });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->connection, request.connection);
    if (const auto refusal = answer->refusal()) {
      listener->send_allow_verdict(request.connection,
                                   AllowVerdict{AllowVerdict::Refused{*refusal}});
    } else {
      listener->send_allow_verdict(request.connection, AllowVerdict{AllowVerdict::Accepted{}});
    }
    const auto run = pad->wait(20s);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_TRUE(has_line(run.out, c.result_line)) << run.out;
    EXPECT_EQ(has_line(run.out, "hello-ack result=0"), c.accept) << run.out;
  }
}

TEST_F(PadsimLink, DataOnAnyStreamButTheControlStreamClosesWithGoodbye3) {
  const auto ipad = ipad_key("streams");
  const std::string key = ipad.first;
  const PeerFingerprint fingerprint = ipad.second;
  start({fingerprint});
  for (const auto& fault : {std::vector<std::string>{"--second-stream-data"},
                            std::vector<std::string>{"--uni-stream-data"},
                            std::vector<std::string>{"--open-streams", "4"}}) {
    SCOPED_TRACE(fault[0]);
    const std::size_t before = host->closed().size();
    std::vector<std::string> extra = fault;
    extra.insert(extra.end(), {"--hold", "2"});
    const auto run = run_pad(key, extra);
    EXPECT_EQ(run.status, 4) << run.out << run.err;
    EXPECT_TRUE(has_line(run.out, "goodbye reason=3")) << run.out;
    ASSERT_TRUE(eventually([&] { return host->closed().size() == before + 1; }));
    EXPECT_EQ(ends().back(), (LinkEnd{LinkEnd::Local{GoodbyeReason::ProtocolError}}));
  }
}

TEST_F(PadsimLink, AFifthConnectionIsRefusedAndTheNextAcceptedOnceOneCloses) {
  const auto ipad = ipad_key("five");
  const std::string key = ipad.first;
  const PeerFingerprint fingerprint = ipad.second;
  start({fingerprint});
  const auto run = run_pad(key, {"--connections", "5", "--hold", "1"});
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n') > 0, true);
  std::size_t accepted = 0;
  std::size_t failed = 0;
  for (std::size_t at = run.out.find("hello-ack result=0"); at != std::string::npos;
       at = run.out.find("hello-ack result=0", at + 1)) {
    ++accepted;
  }
  for (std::size_t at = run.out.find("handshake-failed"); at != std::string::npos;
       at = run.out.find("handshake-failed", at + 1)) {
    ++failed;
  }
  EXPECT_EQ(accepted, 4u) << run.out;
  EXPECT_EQ(failed, 1u) << run.out;
  EXPECT_EQ(host->connected(), (std::vector<std::uint64_t>{1, 2, 3, 4}));

  ASSERT_TRUE(eventually([&] { return host->closed().size() == 4; }));
  const auto again = run_pad(key, {});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  // Numbers are never reused.
  EXPECT_EQ(host->connected().back(), 5u);
}

TEST_F(PadsimLink, ListenerShutdownSaysGoodbye5) {
  const auto ipad = ipad_key("shutdown");
  const std::string key = ipad.first;
  const PeerFingerprint fingerprint = ipad.second;
  start({fingerprint});
  auto pad = start_pad(key, {"--hold", "10"});
  ASSERT_TRUE(eventually([&] { return !host->connected().empty(); }));
  shutdown();
  const auto run = pad->wait(10s);
  EXPECT_EQ(run.status, 4) << run.out << run.err;
  EXPECT_TRUE(has_line(run.out, "goodbye reason=5 Shutdown")) << run.out;
  EXPECT_EQ(ends(), (std::vector<LinkEnd>{{LinkEnd::Local{GoodbyeReason::Shutdown}}}));
}

TEST_F(PadsimLink, AClientThatStallsItsHandshakeIsDroppedAfterFiveSeconds) {
  const auto ipad = ipad_key("stall");
  const std::string key = ipad.first;
  const PeerFingerprint fingerprint = ipad.second;
  start({fingerprint});
  const auto began = std::chrono::steady_clock::now();
  auto pad = start_pad(key, {"--stall-handshake", "--hold", "8"});
  ASSERT_TRUE(eventually([&] { return !host->closed().empty(); }, 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_EQ(ends(), (std::vector<LinkEnd>{{LinkEnd::Transport{"handshake timed out"}}}));
  pad->wait(10s);
}

TEST_F(PadsimLink, OnlyAP256ClientKeyPassesTheHandshake) {
  start();
  // With an offer open, any unknown P-256 iPad would get through.
  trust->with([&](TrustState& state) {
    return state.open_offer(identity->fingerprint, identity->name, host_clock_now());
  });
  for (const char* type : {"p384", "rsa"}) {
    SCOPED_TRACE(type);
    const auto run =
        run_program(padsim(), {"--connect", address(), "--key-type", type, "--no-hello"}, 20s);
    ASSERT_TRUE(run.status) << run.out << run.err;
    EXPECT_EQ(*run.status, 1) << run.out << run.err;
    EXPECT_TRUE(has_line(run.out, "handshake-failed")) << run.out;
  }
  // The client has no key for the one signature scheme asked for, so it sends no certificate.
  ASSERT_TRUE(eventually([&] { return host->closed().size() == 2; }));
  for (const LinkEnd& end : ends()) {
    EXPECT_EQ(end, (LinkEnd{LinkEnd::Transport{
                       "handshake: the cryptographic handshake failed: TLS alert 116"}}));
  }
  EXPECT_TRUE(host->connected().empty());
  EXPECT_TRUE(host->refused().empty());
}

TEST_F(PadsimLink, AClientWithoutAlpnFailsTheHandshake) {
  const auto ipad = ipad_key("no-alpn");
  const std::string key = ipad.first;
  const PeerFingerprint fingerprint = ipad.second;
  start({fingerprint});
  const auto run = run_pad(key, {"--no-alpn"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  ASSERT_TRUE(eventually([&] { return host->closed().size() == 1; }));
  const std::vector<LinkEnd> all = ends();
  const auto* transport = std::get_if<LinkEnd::Transport>(&all[0].value);
  ASSERT_TRUE(transport);
  // TLS alert 120: no_application_protocol.
  EXPECT_EQ(transport->text, "handshake: the cryptographic handshake failed: TLS alert 120");
  EXPECT_TRUE(host->connected().empty());
}

}  // namespace
}  // namespace tamrin::test
