// The connector's limits on links, with the real headless connector and the simulated iPad over
// loopback: a link whose control stream falls silent is closed and makes room for the next, and
// at most four connections live at once.
#include <gtest/gtest.h>

#include <unistd.h>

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

constexpr auto kTimeout = 30s;

// padsim's exit statuses.
constexpr int kPadConnectFailed = 1;
constexpr int kPadClosedByConnector = 4;

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// Reads lines until `count` of them contain `text`; fails the test when the output ends first.
bool wait_for_lines(PipedProgram& program, const std::string& text, std::size_t count = 1) {
  std::size_t seen = 0;
  while (seen < count) {
    const auto line = program.read_line(kTimeout);
    if (!line) {
      ADD_FAILURE() << seen << " of " << count << " lines with \"" << text
                    << "\"; standard error:\n"
                    << program.err();
      return false;
    }
    if (line->find(text) != std::string::npos)
      ++seen;
  }
  return true;
}

// A headless connector and one iPad, given by its key file, that pairs with the code once.
class HeadlessLinks : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove(key_); }

  void start(int seconds) {
    auto started = test::start_connector(
        {"--headless", "--loopback", "--port", "0", "--seconds", std::to_string(seconds)});
    ASSERT_TRUE(started);
    connector_.reset();
    connector_.emplace(std::move(*started));
    lines_ = test::read_start_lines(*connector_, kTimeout);
    ASSERT_TRUE(lines_);
  }

  std::vector<std::string> pad(const std::vector<std::string>& extra) const {
    return std::vector<std::string>{"--connect",     "127.0.0.1:" + std::to_string(lines_->port),
                                    "--fingerprint", lines_->fingerprint,
                                    "--identity",    key_.string()} +
           extra;
  }

  // Pairs the iPad and leaves at once.
  void pair() {
    auto ipad = test::start_padsim(pad({"--code", lines_->code, "--no-hello"}));
    ASSERT_TRUE(ipad);
    const PipedProgram::Exit exit = ipad->finish(kTimeout);
    ASSERT_EQ(exit.status, 0) << exit.out << exit.err;
  }

  const std::filesystem::path key_ = std::filesystem::temp_directory_path() /
                                     ("headless_links_test_" + std::to_string(::getpid()) + ".key");
  std::optional<PipedProgram> connector_;
  std::optional<test::StartLines> lines_;
};

TEST_F(HeadlessLinks, ALinkSilentForFiveSecondsIsClosedWithGoodbye2AndTheNextIpadConnects) {
  start(14);
  pair();
  // It draws for ten seconds, so its pen keeps the link busy, but answers no Ping: its control
  // stream falls silent.
  auto silent =
      test::start_padsim(pad({"--silent", "--draw", "line", "--samples", "2400", "--rate", "240"}));
  ASSERT_TRUE(silent);
  const PipedProgram::Exit silent_exit = silent->finish(kTimeout);
  EXPECT_EQ(silent_exit.status, kPadClosedByConnector) << silent_exit.out << silent_exit.err;
  EXPECT_NE(silent_exit.out.find("goodbye reason=2 Timeout"), std::string::npos) << silent_exit.out;

  auto next = test::start_padsim(pad({"--draw", "line", "--samples", "40"}));
  ASSERT_TRUE(next);
  const PipedProgram::Exit next_exit = next->finish(kTimeout);
  EXPECT_EQ(next_exit.status, 0) << next_exit.out << next_exit.err;
  EXPECT_NE(next_exit.out.find("hello-ack result=0 Accepted"), std::string::npos) << next_exit.out;

  const PipedProgram::Exit exit = connector_->finish(kTimeout);
  EXPECT_EQ(exit.status, 0) << exit.err;
  EXPECT_NE(exit.err.find("closed: ControlTimeout"), std::string::npos) << exit.err;
}

TEST_F(HeadlessLinks, FourConnectionsLiveAFifthIsRefusedTheNextAcceptedOnceOneCloses) {
  start(16);
  pair();
  // Three connections that stay, drawing slowly for six seconds so that none falls idle, and a
  // fourth that leaves first.
  auto three = test::start_padsim(
      pad({"--connections", "3", "--draw", "line", "--samples", "120", "--rate", "20"}));
  ASSERT_TRUE(three);
  ASSERT_TRUE(wait_for_lines(*three, "hello-ack result=0 Accepted", 3));
  auto fourth = test::start_padsim(pad({"--hold", "1"}));
  ASSERT_TRUE(fourth);
  ASSERT_TRUE(wait_for_lines(*fourth, "hello-ack result=0 Accepted"));

  {
    auto fifth = test::start_padsim(pad({}));
    ASSERT_TRUE(fifth);
    const PipedProgram::Exit exit = fifth->finish(kTimeout);
    EXPECT_EQ(exit.status, kPadConnectFailed) << exit.out << exit.err;
    EXPECT_NE(exit.out.find("handshake-failed"), std::string::npos) << exit.out;
  }

  const PipedProgram::Exit fourth_exit = fourth->finish(kTimeout);
  EXPECT_EQ(fourth_exit.status, 0) << fourth_exit.out << fourth_exit.err;
  {
    auto next = test::start_padsim(pad({}));
    ASSERT_TRUE(next);
    const PipedProgram::Exit exit = next->finish(kTimeout);
    EXPECT_EQ(exit.status, 0) << exit.out << exit.err;
    EXPECT_NE(exit.out.find("hello-ack result=0 Accepted"), std::string::npos) << exit.out;
  }

  const PipedProgram::Exit three_exit = three->finish(kTimeout);
  EXPECT_EQ(three_exit.status, 0) << three_exit.out << three_exit.err;
  EXPECT_EQ(count_of(three_exit.out, "goodbye"), 0u) << three_exit.out;

  const PipedProgram::Exit exit = connector_->finish(kTimeout);
  EXPECT_EQ(exit.status, 0) << exit.err;
  // The three, the fourth and the one after it; the fifth never became a session, and pairing
  // alone admits no link.
  EXPECT_EQ(count_of(exit.err, "iPad connected over Wi-Fi"), 5u) << exit.err;
}

}  // namespace
}  // namespace tamrin
