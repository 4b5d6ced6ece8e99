// The headless connector executable, started as a tester starts it: its start lines, its totals
// and the command-line rules, seen from outside.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/headless_connector.hpp"
#include "tests/support/piped_program.hpp"

namespace tamrin {
namespace {

using namespace std::chrono_literals;
using test::PipedProgram;

constexpr auto kStartTimeout = 20s;

TEST(HeadlessStartTest, ZeroSecondsPrintsTheStartLinesThenZeroTotals) {
  auto connector =
      test::start_connector({"--headless", "--loopback", "--port", "0", "--seconds", "0"});
  ASSERT_TRUE(connector);
  const auto lines = test::read_start_lines(*connector, kStartTimeout);
  ASSERT_TRUE(lines);
  // The system chose the port.
  EXPECT_NE(lines->port, 0);

  const PipedProgram::Exit exit = connector->finish(kStartTimeout);
  EXPECT_FALSE(exit.timed_out);
  EXPECT_EQ(exit.status, 0) << exit.err;
  EXPECT_EQ(exit.out, "\ndone pens=0 keys=0 scrolls=0\n");
  // Logs go to standard error only, and never look like output lines.
  EXPECT_EQ(exit.err.find("done"), std::string::npos);
  EXPECT_EQ(exit.err.find("port="), std::string::npos);
}

TEST(HeadlessStartTest, EachRunHasItsOwnIdentityAndCode) {
  auto first = test::start_connector({"--headless", "--loopback", "--seconds", "0"});
  auto second = test::start_connector({"--headless", "--loopback", "--seconds", "0"});
  ASSERT_TRUE(first && second);
  const auto a = test::read_start_lines(*first, kStartTimeout);
  const auto b = test::read_start_lines(*second, kStartTimeout);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->fingerprint, b->fingerprint);
  EXPECT_NE(a->code, b->code);
  EXPECT_NE(a->port, b->port);
  EXPECT_EQ(first->finish(kStartTimeout).status, 0);
  EXPECT_EQ(second->finish(kStartTimeout).status, 0);
}

// What the arguments make of a run, seen from outside.
struct ArgumentCase {
  const char* what;
  std::vector<std::string> arguments;
  enum class Expect {
    // The tray application: its menu comes up on the terminal, and the test stops it there.
    Tray,
    // A headless run that stops at once with zero totals.
    StopsAtOnce,
    // A headless run that is still going after a while (60 or 3600 seconds); the test stops it.
    KeepsRunning,
  } expect;
  // Whether the start lines must show the free port the arguments asked for, rather than any
  // port the system chose.
  bool on_free_port = false;
  // Text the offer must carry (the --name value), when set.
  std::string name;
};

// Replaced in the arguments by a free UDP port, and its "+" form.
constexpr const char* kFreePort = "FREE";
constexpr const char* kPlusFreePort = "+FREE";
constexpr const char* kOtherFreePort = "OTHER";

class HeadlessArgumentsTest : public ::testing::TestWithParam<ArgumentCase> {};

// The offer text's bytes (format, fingerprint, secret, name length, name) as a string.
std::string decoded_offer(const std::string& qr) {
  std::string base64 = qr.substr(qr.find(':') + 1);
  for (char& ch : base64)
    ch = ch == '-' ? '+' : ch == '_' ? '/' : ch;
  const std::size_t unpadded = base64.size();
  base64.append((4 - unpadded % 4) % 4, '=');
  std::string bytes(base64.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                     reinterpret_cast<const unsigned char*>(base64.data()),
                                     static_cast<int>(base64.size()));
  if (length < 0)
    return {};
  // EVP_DecodeBlock counts the padding as zero bytes.
  bytes.resize(static_cast<std::size_t>(length) - (base64.size() - unpadded));
  return bytes;
}

TEST_P(HeadlessArgumentsTest, Run) {
  const ArgumentCase& c = GetParam();
  const std::uint16_t free_port = test::free_udp_port();
  const std::uint16_t other_port = test::free_udp_port();
  std::vector<std::string> arguments;
  for (const std::string& argument : c.arguments) {
    if (argument == kFreePort)
      arguments.push_back(std::to_string(free_port));
    else if (argument == kPlusFreePort)
      arguments.push_back("+" + std::to_string(free_port));
    else if (argument == kOtherFreePort)
      arguments.push_back(std::to_string(other_port));
    else
      arguments.push_back(argument);
  }
  std::vector<std::string> environment;
  std::string tray_folder;
  if (c.expect == ArgumentCase::Expect::Tray) {
    // The tray keeps its key, book and log in the XDG folders: here, a folder of the test's own.
    char folder[] = "/tmp/tamrin-tray-arguments-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    tray_folder = folder;
    environment = {"XDG_DATA_HOME=" + tray_folder + "/data",
                   "XDG_STATE_HOME=" + tray_folder + "/state"};
  }
  auto connector = test::start_connector(arguments, environment);
  ASSERT_TRUE(connector);

  if (c.expect == ArgumentCase::Expect::Tray) {
    // On Linux the tray's menu comes up on the terminal.
    bool menu = false;
    while (const auto line = connector->read_line(kStartTimeout)) {
      if (*line == "  9  Quit Vellamo") {
        menu = true;
        break;
      }
    }
    EXPECT_TRUE(menu) << connector->err();
    connector->kill();
    std::filesystem::remove_all(tray_folder);
    return;
  }

  const auto lines = test::read_start_lines(*connector, kStartTimeout);
  ASSERT_TRUE(lines);
  if (c.on_free_port) {
    EXPECT_EQ(lines->port, free_port);
  } else {
    EXPECT_NE(lines->port, 0);
  }
  if (!c.name.empty()) {
    EXPECT_NE(decoded_offer(lines->qr).find(c.name), std::string::npos) << lines->qr;
  }

  if (c.expect == ArgumentCase::Expect::StopsAtOnce) {
    const PipedProgram::Exit exit = connector->finish(kStartTimeout);
    EXPECT_EQ(exit.status, 0) << exit.err;
    EXPECT_EQ(exit.out, "\ndone pens=0 keys=0 scrolls=0\n");
  } else {
    // Zero seconds would have ended it well within this.
    EXPECT_FALSE(connector->read_line(3s)) << "the run ended early";
    EXPECT_TRUE(connector->running());
  }
}

ArgumentCase tray(const char* what, std::vector<std::string> arguments) {
  return {what, std::move(arguments), ArgumentCase::Expect::Tray, false, {}};
}
ArgumentCase stops(const char* what, std::vector<std::string> arguments, bool on_free_port = false,
                   std::string name = {}) {
  return {what, std::move(arguments), ArgumentCase::Expect::StopsAtOnce, on_free_port,
          std::move(name)};
}
ArgumentCase keeps(const char* what, std::vector<std::string> arguments, std::string name = {}) {
  return {what, std::move(arguments), ArgumentCase::Expect::KeepsRunning, false, std::move(name)};
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, HeadlessArgumentsTest,
    ::testing::Values(
        tray("no arguments", {}),
        tray("options without headless", {"--loopback", "--port", "0", "--seconds", "0"}),
        tray("headless in another case", {"--HEADLESS", "--seconds", "0"}),
        tray("headless with a value", {"--headless=1", "--seconds", "0"}),
        tray("headless abbreviated", {"--head", "--seconds", "0"}),
        stops("a port", {"--headless", "--loopback", "--seconds", "0", "--port", kFreePort}, true),
        stops("a port with a plus",
              {"--headless", "--loopback", "--seconds", "0", "--port", kPlusFreePort}, true),
        stops("the first port wins",
              {"--headless", "--loopback", "--seconds", "0", "--port", kFreePort, "--port",
               kOtherFreePort},
              true),
        stops("headless anywhere",
              {"--loopback", "--port", kFreePort, "--seconds", "0", "--headless"}, true),
        stops("port value missing", {"--headless", "--loopback", "--seconds", "0", "--port"}),
        stops("port too large", {"--headless", "--loopback", "--seconds", "0", "--port", "70000"}),
        stops("negative port", {"--headless", "--loopback", "--seconds", "0", "--port", "-1"}),
        stops("unknown words", {"--headless", "--loopback", "--uinput", "--screen", "800x600",
                                "extra", "--seconds", "0"}),
        stops("seconds with a plus", {"--headless", "--loopback", "--seconds", "+0"}),
        stops("the first seconds wins",
              {"--headless", "--loopback", "--seconds", "0", "--seconds", "100"}),
        stops("a name", {"--headless", "--loopback", "--seconds", "0", "--name", "Studio Desk"},
              false, "Studio Desk"),
        keeps("a name that looks like an option",
              {"--headless", "--loopback", "--name", "--seconds", "--seconds", "0"}, "--seconds"),
        keeps("seconds not a number", {"--headless", "--loopback", "--seconds", "abc"}),
        keeps("negative seconds", {"--headless", "--loopback", "--seconds", "-0"}),
        keeps("seconds value missing", {"--headless", "--loopback", "--seconds"}),
        keeps("seconds above the limit", {"--headless", "--loopback", "--seconds", "99999"})),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) {
      std::string name;
      for (char ch : std::string(info.param.what))
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST(HeadlessStartTest, InkWithoutADisplayStopsWithNoDisplay) {
  auto connector = test::start_connector({"--headless", "--loopback", "--ink", "--seconds", "0"});
  ASSERT_TRUE(connector);
  const PipedProgram::Exit exit = connector->finish(kStartTimeout);
  EXPECT_EQ(exit.status, 1);
  EXPECT_EQ(exit.out, "");
  EXPECT_EQ(exit.err, "no display\n");
}

// A start-up failure is fatal: a report that names the step and its cause, nothing on standard
// output, a non-zero status.
TEST(HeadlessStartTest, PortInUseIsFatalWithListen) {
  const int taken = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  auto connector =
      test::start_connector({"--headless", "--loopback", "--port", port, "--seconds", "0"});
  ASSERT_TRUE(connector);
  const PipedProgram::Exit exit = connector->finish(kStartTimeout);
  ::close(taken);
  EXPECT_NE(exit.status, 0);
  EXPECT_EQ(exit.out, "");
  EXPECT_NE(exit.err.find("listen: "), std::string::npos) << exit.err;
  EXPECT_NE(exit.err.find(port), std::string::npos) << exit.err;
}

}  // namespace
}  // namespace tamrin
