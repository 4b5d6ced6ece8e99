// The headless connector and the simulated iPad, both real executables, talking QUIC over
// loopback: pairing, drawing, and the refusals a tester meets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/headless_connector.hpp"
#include "tests/support/piped_program.hpp"

namespace tamrin {
namespace {

using namespace std::chrono_literals;
using test::PipedProgram;

constexpr auto kTimeout = 30s;
// Long enough for every iPad of a test to finish; the connector has no early stop.
constexpr const char* kRunSeconds = "15";

// padsim's exit statuses.
constexpr int kPadConnectFailed = 1;
constexpr int kPadPairingFailed = 3;
constexpr int kPadHelloRefused = 5;

std::vector<std::string> connect_to(const test::StartLines& lines) {
  return {"--connect", "127.0.0.1:" + std::to_string(lines.port), "--fingerprint",
          lines.fingerprint};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A code with the right check half and a wrong random half, so the iPad's own check of the code
// passes and the connector is the one to refuse it.
std::string wrong_code(const std::string& code) {
  std::string wrong = code;
  wrong[0] = code[0] == '0' ? '1' : '0';
  return wrong;
}

// Lines of standard output until one contains `text`; fails the test when none does.
bool wait_for_line(PipedProgram& program, const std::string& text) {
  while (const auto line = program.read_line(kTimeout)) {
    if (line->find(text) != std::string::npos)
      return true;
  }
  ADD_FAILURE() << "no line with \"" << text << "\"; standard error:\n" << program.err();
  return false;
}

TEST(HeadlessLinkTest, PairsByCodeAndCountsEveryPenSample) {
  const auto picture = std::filesystem::temp_directory_path() /
                       ("headless_link_test_" + std::to_string(::getpid()) + ".svg");
  auto connector =
      test::start_connector({"--headless", "--loopback", "--port", "0", "--seconds", kRunSeconds},
                            {"TAMRIN_PEN_SVG=" + picture.string()});
  ASSERT_TRUE(connector);
  const auto lines = test::read_start_lines(*connector, kTimeout);
  ASSERT_TRUE(lines);

  // The stroke adds a hover sample before its contact samples and a lift and a leave after:
  // 117 contact samples make 120 pen samples.
  auto pad = test::start_padsim(connect_to(*lines) +
                                std::vector<std::string>{"--code", lines->code, "--draw", "line",
                                                         "--samples", "117", "--rate", "240"});
  ASSERT_TRUE(pad);
  const PipedProgram::Exit pad_exit = pad->finish(kTimeout);
  EXPECT_EQ(pad_exit.status, 0) << pad_exit.out << pad_exit.err;
  EXPECT_NE(pad_exit.out.find("pair-result code=0 Accepted confirmed=yes"), std::string::npos)
      << pad_exit.out;
  EXPECT_NE(pad_exit.out.find("hello-ack result=0 Accepted"), std::string::npos) << pad_exit.out;

  const PipedProgram::Exit exit = connector->finish(kTimeout);
  EXPECT_EQ(exit.status, 0) << exit.err;
  EXPECT_EQ(exit.out, "pens=1\npens=50\npens=100\n\ndone pens=120 keys=0 scrolls=0\n") << exit.err;

  // The picture of the stroke: one line between each two of the contact samples.
  std::ifstream file(picture);
  const std::string svg((std::istreambuf_iterator<char>(file)), {});
  std::filesystem::remove(picture);
  EXPECT_EQ(svg.rfind("<svg ", 0), 0u) << svg.substr(0, 200);
  std::size_t segments = 0;
  for (auto at = svg.find("<line "); at != std::string::npos; at = svg.find("<line ", at + 1))
    ++segments;
  EXPECT_EQ(segments, 116u);
}

TEST(HeadlessLinkTest, RefusalsATesterMeets) {
  auto connector =
      test::start_connector({"--headless", "--loopback", "--port", "0", "--seconds", kRunSeconds});
  ASSERT_TRUE(connector);
  const auto lines = test::read_start_lines(*connector, kTimeout);
  ASSERT_TRUE(lines);

  // An iPad that never paired says Hello: the offer lets it through TLS, the session asks it to
  // pair first.
  {
    auto pad = test::start_padsim(connect_to(*lines));
    ASSERT_TRUE(pad);
    const PipedProgram::Exit exit = pad->finish(kTimeout);
    EXPECT_EQ(exit.status, kPadHelloRefused) << exit.out << exit.err;
    EXPECT_NE(exit.out.find("PairingRequired"), std::string::npos) << exit.out;
  }

  // A mistyped code costs one of the five attempts.
  {
    auto pad = test::start_padsim(connect_to(*lines) +
                                  std::vector<std::string>{"--code", wrong_code(lines->code)});
    ASSERT_TRUE(pad);
    const PipedProgram::Exit exit = pad->finish(kTimeout);
    EXPECT_EQ(exit.status, kPadPairingFailed) << exit.out << exit.err;
    EXPECT_NE(exit.out.find("WrongCode attempts_left=4"), std::string::npos) << exit.out;
  }

  // The right code, once the one-second lock after the bad proof has passed; this iPad then
  // stays connected.
  std::this_thread::sleep_for(1500ms);
  auto first = test::start_padsim(connect_to(*lines) +
                                  std::vector<std::string>{"--code", lines->code, "--draw", "line",
                                                           "--samples", "47", "--hold", "3"});
  ASSERT_TRUE(first);
  ASSERT_TRUE(wait_for_line(*first, "hello-ack result=0 Accepted"));

  // A second iPad while the first is connected: the offer went to the first, so this one is
  // refused in TLS and never reaches a session.
  {
    auto second =
        test::start_padsim(connect_to(*lines) + std::vector<std::string>{"--code", lines->code});
    ASSERT_TRUE(second);
    const PipedProgram::Exit exit = second->finish(kTimeout);
    EXPECT_EQ(exit.status, kPadConnectFailed) << exit.out << exit.err;
    EXPECT_NE(exit.out.find("handshake-failed"), std::string::npos) << exit.out;
  }

  const PipedProgram::Exit first_exit = first->finish(kTimeout);
  EXPECT_EQ(first_exit.status, 0) << first_exit.out << first_exit.err;

  const PipedProgram::Exit exit = connector->finish(kTimeout);
  EXPECT_EQ(exit.status, 0) << exit.err;
  EXPECT_NE(exit.err.find("in TLS: UnknownPeer (no pairing offer is open; the code was used)"),
            std::string::npos)
      << exit.err;
  // Only the first iPad's 50 samples arrived.
  EXPECT_EQ(exit.out, "pens=1\npens=50\n\ndone pens=50 keys=0 scrolls=0\n") << exit.err;
}

// Whether a UDP socket of this process can take `address`:`port` now.
bool can_bind(const char* address, std::uint16_t port) {
  asio::io_context io;
  asio::ip::udp::socket socket(io, asio::ip::udp::v4());
  asio::error_code error;
  socket.bind({asio::ip::make_address(address), port}, error);
  return !error;
}

// Without --loopback the connector listens on every IPv4 address, so the port is taken on every
// address of the computer; with it, only on 127.0.0.1, and only there do iPads reach it.
TEST(HeadlessLinkTest, ListensOnEveryIpv4AddressUnlessLoopbackOnly) {
  for (const bool loopback : {false, true}) {
    SCOPED_TRACE(loopback ? "--loopback" : "every address");
    std::vector<std::string> arguments{"--headless", "--port", "0", "--seconds", kRunSeconds};
    if (loopback)
      arguments.insert(arguments.begin() + 1, "--loopback");
    auto connector = test::start_connector(arguments);
    ASSERT_TRUE(connector);
    const auto lines = test::read_start_lines(*connector, kTimeout);
    ASSERT_TRUE(lines);

    // 127.0.0.2 stands in for the computer's other addresses.
    EXPECT_EQ(can_bind("127.0.0.2", lines->port), loopback);
    EXPECT_FALSE(can_bind("127.0.0.1", lines->port));
    auto pad =
        test::start_padsim(connect_to(*lines) + std::vector<std::string>{"--code", lines->code});
    ASSERT_TRUE(pad);
    const PipedProgram::Exit exit = pad->finish(kTimeout);
    EXPECT_EQ(exit.status, 0) << exit.out << exit.err;
    if (loopback) {
      // Nothing answers at another address.
      auto elsewhere = test::start_padsim({"--connect", "127.0.0.2:" + std::to_string(lines->port),
                                           "--fingerprint", lines->fingerprint});
      ASSERT_TRUE(elsewhere);
      EXPECT_EQ(elsewhere->finish(kTimeout).status, kPadConnectFailed);
    }
    connector->kill();
  }
}

}  // namespace
}  // namespace tamrin
