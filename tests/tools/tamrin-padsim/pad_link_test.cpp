// The simulated iPad's link driver against the connector's QUIC listener, in one process over
// real QUIC on loopback: what it prints and the outcome it reports.
#include "tools/tamrin-padsim/pad_link.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "connector/host_clock.hpp"
#include "core/frames/pen_sample.hpp"
#include "tests/support/listener_fixture.hpp"

namespace tamrin::padsim {
namespace {

using namespace std::chrono_literals;

struct PadRun {
  std::optional<ExitStatus> status;
  std::vector<std::string> lines;

  bool has(std::string_view start) const {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.starts_with(start); });
  }
  std::string text() const {
    std::string out;
    for (const std::string& line : lines)
      out += line + "\n";
    return out;
  }
};

class PadLinkTest : public test::ListenerFixture {
 protected:
  Options options_for(const PadIdentity&) const {
    Options options;
    options.host = "127.0.0.1";
    options.port = port;
    options.fingerprint = identity->fingerprint;
    options.linger_ms = 100;
    return options;
  }

  // One run of the iPad on its own I/O context, to its end.
  static PadRun run_pad(const Options& options, const PadIdentity& ipad) {
    asio::io_context pad_io;
    PadRun run;
    PadLink link(
        pad_io, options, ipad, "", [&run](const std::string& line) { run.lines.push_back(line); },
        nullptr, [&run](ExitStatus status) { run.status = status; });
    link.start();
    pad_io.run_for(30s);
    EXPECT_TRUE(run.status) << "the simulated iPad did not end\n" << run.text();
    return run;
  }

  PadIdentity ipad_ = fresh_pad_identity("Test iPad").value();
};

TEST_F(PadLinkTest, TheServerCertificateMustCarryThePinnedFingerprint) {
  start({ipad_.fingerprint});
  Options options = options_for(ipad_);
  const PeerFingerprint pinned = identity->fingerprint;
  options.fingerprint->bytes[0] ^= 1;
  PadRun run = run_pad(options, ipad_);
  EXPECT_EQ(run.status, ExitStatus::ConnectFailed);
  EXPECT_TRUE(run.has("handshake-failed reason=server fingerprint does not match the pinned one"))
      << run.text();
  EXPECT_TRUE(host->connected().empty());

  options.fingerprint = pinned;
  run = run_pad(options, ipad_);
  EXPECT_EQ(run.status, ExitStatus::Success) << run.text();
  EXPECT_TRUE(run.has("connected fingerprint=" + full_text(pinned))) << run.text();
  EXPECT_TRUE(run.has("closed by=padsim")) << run.text();
}

TEST_F(PadLinkTest, HelloAnswersAndTheirStatus) {
  const PadIdentity stranger = fresh_pad_identity("Stranger").value();
  start({ipad_.fingerprint});
  // An open offer lets the stranger through TLS; its Hello is then refused.
  trust->with([&](TrustState& state) {
    return state.open_offer(identity->fingerprint, identity->name, host_clock_now());
  });
  struct Case {
    const PadIdentity* ipad;
    VersionRange versions;
    ExitStatus status;
    std::string line;
  };
  const Case cases[] = {
      {&ipad_,
       {1, 3},
       ExitStatus::Success,
       "hello-ack result=0 Accepted version=3 versions=1-7 max-datagram=1200"},
      {&ipad_,
       {8, 9},
       ExitStatus::HelloRefused,
       "hello-ack result=1 VersionUnsupported version=0 versions=1-7 max-datagram=0"},
      {&stranger,
       {1, 7},
       ExitStatus::HelloRefused,
       "hello-ack result=4 PairingRequired version=0 versions=1-7"},
  };
  for (const Case& test : cases) {
    Options options = options_for(*test.ipad);
    options.versions = test.versions;
    const PadRun run = run_pad(options, *test.ipad);
    EXPECT_EQ(run.status, test.status) << run.text();
    EXPECT_TRUE(run.has(test.line)) << run.text();
  }
}

TEST_F(PadLinkTest, PairingOutcomesAndTheirStatus) {
  start();
  auto open_offer = [&] {
    return trust->with([&](TrustState& state) {
      return state.open_offer(identity->fingerprint, identity->name, host_clock_now());
    });
  };
  // The scanned offer text pairs and pins the computer on its own.
  Options scanned = options_for(ipad_);
  scanned.fingerprint.reset();
  scanned.offer = open_offer().offer_text;
  PadRun run = run_pad(scanned, ipad_);
  EXPECT_EQ(run.status, ExitStatus::Success) << run.text();
  EXPECT_TRUE(run.has("pair-result code=0 Accepted confirmed=yes")) << run.text();
  EXPECT_TRUE(run.has("hello-ack result=0 Accepted")) << run.text();

  // The offer served one pairing; a second iPad with its code finds none.
  const OfferOpened second = open_offer();
  const PadIdentity other = fresh_pad_identity("Other iPad").value();
  Options typed = options_for(other);
  typed.code = parse_code(second.code_text);
  // One more than the random half: the check half no longer matches, the proof fails.
  typed.code->code_random = (typed.code->code_random + 1) & 0x1FFFFFF;
  run = run_pad(typed, other);
  EXPECT_EQ(run.status, ExitStatus::PairingFailed) << run.text();
  EXPECT_TRUE(run.has("note code check does not match")) << run.text();
  EXPECT_TRUE(run.has("pair-result code=1 WrongCode attempts_left=4")) << run.text();
}

TEST_F(PadLinkTest, ASilentIpadIsToldTimeout) {
  start({ipad_.fingerprint});
  Options options = options_for(ipad_);
  options.silent = true;
  options.hold_seconds = 8;
  const PadRun run = run_pad(options, ipad_);
  EXPECT_EQ(run.status, ExitStatus::ClosedByConnector) << run.text();
  EXPECT_TRUE(run.has("goodbye reason=2 Timeout")) << run.text();
  ASSERT_TRUE(eventually([&] { return host->closed().size() == 1; }));
  EXPECT_TRUE(std::holds_alternative<LinkEnd::ControlTimeout>(host->closed()[0].second.value));
}

TEST_F(PadLinkTest, ShapedStrokesReachTheHostInOrderAndOnce) {
  start({ipad_.fingerprint});
  Options options = options_for(ipad_);
  options.draw = StrokeShape::Circle;
  options.samples = 200;
  options.strokes = 2;
  options.rate = 1000;
  options.shaper = {0.2, 0.2, 0.2, 3};
  const PadRun run = run_pad(options, ipad_);
  EXPECT_EQ(run.status, ExitStatus::Success) << run.text();
  // Two strokes of a hover, 200 contacts, a Lift and a Leave; each release also as a transition.
  EXPECT_TRUE(run.has("sent samples=406 ")) << run.text();
  EXPECT_NE(run.text().find(" transitions=4\n"), std::string::npos) << run.text();

  std::vector<std::uint32_t> numbers;
  for (const auto& [connection, bytes] : host->datagrams())
    numbers.push_back(decode_pen_sample(bytes).value().sample_number);
  EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
  EXPECT_EQ(std::set<std::uint32_t>(numbers.begin(), numbers.end()).size(), numbers.size());
  // Version-2 history makes good most of the losses.
  EXPECT_GE(numbers.size(), 380u);
}

TEST_F(PadLinkTest, ABurstReachesTheConnectorAsOneUdpDatagramPerSample) {
  start({ipad_.fingerprint});
  Options options = options_for(ipad_);
  options.samples = 512;
  options.rate = 960;
  options.burst = 256;
  options.draw = StrokeShape::Line;
  options.datagram = DatagramForm::V1;
  const std::uint64_t before = listener->quic_packets_received();
  const PadRun run = run_pad(options, ipad_);
  EXPECT_EQ(run.status, ExitStatus::Success) << run.text();
  // Packets that each carry many datagrams would fill neither the socket's buffer nor a
  // connection's inbox, and a burst would test nothing.
  EXPECT_GE(listener->quic_packets_received() - before, host->datagrams().size()) << run.text();
  EXPECT_GE(host->datagrams().size(), 500u) << run.text();
}

TEST_F(PadLinkTest, LoadModeHandsEveryDatagramToTheConnection) {
  start({ipad_.fingerprint});
  Options options = options_for(ipad_);
  options.load_count = 3000;
  const PadRun run = run_pad(options, ipad_);
  EXPECT_EQ(run.status, ExitStatus::Success) << run.text();
  EXPECT_TRUE(run.has("sent load=3000 handed=3000 dropped=0 ")) << run.text();
  // Datagrams are unreliable even on loopback; nearly all arrive.
  EXPECT_GE(host->datagrams().size(), 2700u);
}

TEST_F(PadLinkTest, KeysOtherThanP256AreRefusedInTheHandshake) {
  start({ipad_.fingerprint});
  for (ForeignKeyType type : {ForeignKeyType::P384, ForeignKeyType::Rsa}) {
    const PadIdentity foreign = foreign_pad_identity(type, "Foreign iPad").value();
    const PadRun run = run_pad(options_for(foreign), foreign);
    EXPECT_EQ(run.status, ExitStatus::ConnectFailed) << run.text();
    EXPECT_TRUE(run.has("handshake-failed reason=TLS alert")) << run.text();
  }
  EXPECT_TRUE(host->connected().empty());
}

}  // namespace
}  // namespace tamrin::padsim
