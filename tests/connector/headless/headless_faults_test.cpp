// Network faults on the pen's way, with the real headless connector and the simulated iPad over
// loopback: datagrams duplicated and reordered, and an iPad that vanishes in the middle of a
// stroke. The connector's input record shows what reached its sinks and when.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/headless_connector.hpp"
#include "tests/support/input_record.hpp"
#include "tests/support/piped_program.hpp"

namespace tamrin {
namespace {

using namespace std::chrono_literals;
using test::PipedProgram;
using test::RecordedInput;

constexpr auto kTimeout = 30s;

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool wait_for_line(PipedProgram& program, const std::string& text) {
  while (const auto line = program.read_line(kTimeout)) {
    if (line->find(text) != std::string::npos)
      return true;
  }
  ADD_FAILURE() << "no line with \"" << text << "\"; standard error:\n" << program.err();
  return false;
}

// One headless connector that records its input, and the key file of the one iPad that pairs
// with it first and is trusted from then on.
class HeadlessFaults : public ::testing::Test {
 protected:
  void TearDown() override {
    std::filesystem::remove(record_);
    std::filesystem::remove(key_);
  }

  void start(int seconds) {
    auto started = test::start_connector(
        {"--headless", "--loopback", "--port", "0", "--seconds", std::to_string(seconds)},
        {"TAMRIN_INPUT_RECORD=" + record_.string()});
    ASSERT_TRUE(started);
    connector_.reset();
    connector_.emplace(std::move(*started));
    lines_ = test::read_start_lines(*connector_, kTimeout);
    ASSERT_TRUE(lines_);
  }

  // The first iPad pairs with the code; the key file makes every later run the same iPad.
  std::vector<std::string> pad(const std::vector<std::string>& extra) {
    std::vector<std::string> args{"--connect",     "127.0.0.1:" + std::to_string(lines_->port),
                                  "--fingerprint", lines_->fingerprint,
                                  "--identity",    key_.string()};
    if (!paired_)
      args = args + std::vector<std::string>{"--code", lines_->code};
    paired_ = true;
    return args + extra;
  }

  // The connector's end; its input record.
  std::vector<RecordedInput> finish() {
    const PipedProgram::Exit exit = connector_->finish(kTimeout);
    EXPECT_EQ(exit.status, 0) << exit.err;
    err_ = exit.err;
    return test::read_input_record(record_);
  }

  const std::string name_ = "headless_faults_test_" + std::to_string(::getpid());
  const std::filesystem::path record_ = std::filesystem::temp_directory_path() / (name_ + ".rec");
  const std::filesystem::path key_ = std::filesystem::temp_directory_path() / (name_ + ".key");
  std::optional<PipedProgram> connector_;
  std::optional<test::StartLines> lines_;
  std::string err_;
  bool paired_ = false;
};

TEST_F(HeadlessFaults, DuplicatedAndReorderedDatagramsReachTheSinkOnceAndInOrder) {
  struct Case {
    const char* form;
    // With history, every reordered sample is made good by the datagram that overtook it; without,
    // a late sample is dropped.
    bool every_sample;
  };
  const Case cases[] = {{"v2", true}, {"v1", false}};
  constexpr int kContactSamples = 300;
  start(10);
  for (const Case& c : cases) {
    auto ipad = test::start_padsim(
        pad({"--draw", "line", "--samples", std::to_string(kContactSamples), "--rate", "240",
             "--duplicate", "0.3", "--reorder", "0.3", "--seed", "5", "--datagram", c.form}));
    ASSERT_TRUE(ipad);
    const PipedProgram::Exit exit = ipad->finish(kTimeout);
    EXPECT_EQ(exit.status, 0) << exit.out << exit.err;
  }

  // The line runs left to right, so the contact positions of each stroke must rise strictly: a
  // sample twice would repeat a position, a sample out of order would step back.
  const auto strokes = test::stroke_xs(finish());
  ASSERT_EQ(strokes.size(), std::size(cases)) << err_;
  for (std::size_t i = 0; i < strokes.size(); ++i) {
    SCOPED_TRACE(cases[i].form);
    for (std::size_t k = 1; k < strokes[i].size(); ++k)
      EXPECT_LT(strokes[i][k - 1], strokes[i][k]) << "contact sample " << k;
    if (cases[i].every_sample)
      EXPECT_EQ(strokes[i].size(), std::size_t{kContactSamples});
    else
      EXPECT_LE(strokes[i].size(), std::size_t{kContactSamples});
  }
}

// The time from the last record line that is `before` to the first line after it that is
// `release`; absent when either is missing.
std::optional<std::chrono::milliseconds> release_delay(const std::vector<RecordedInput>& record,
                                                       const std::string& before,
                                                       const std::string& release) {
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < record.size(); ++i)
    if (record[i].what == before)
      last = i;
  if (!last)
    return std::nullopt;
  for (std::size_t i = *last + 1; i < record.size(); ++i)
    if (record[i].what == release)
      return std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::nanoseconds(record[i].time - record[*last].time));
  return std::nullopt;
}

TEST_F(HeadlessFaults, AnIpadThatVanishesMidStrokeHasItsPenLiftedAndItsKeysReleased) {
  struct Case {
    const char* how;
    int signal;
  };
  // Killed: its connection is never closed. Stopped: it still exists, but nothing it would send
  // arrives, as when its Wi-Fi drops.
  for (const Case& c : {Case{"killed", SIGKILL}, Case{"stopped", SIGSTOP}}) {
    SCOPED_TRACE(c.how);
    paired_ = false;
    start(6);
    // Ten seconds of drawing with a modifier held; it vanishes a second in.
    auto ipad = test::start_padsim(
        pad({"--draw", "line", "--samples", "2400", "--rate", "240", "--hold-modifiers", "1"}));
    ASSERT_TRUE(ipad);
    ASSERT_TRUE(wait_for_line(*ipad, "hello-ack result=0"));
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(::kill(ipad->pid(), c.signal), 0);

    const auto record = finish();
    ipad->kill();
    // The host's quiet release lifts the pen and lets go of the keys 350 ms after the last input,
    // at its next tick; the link itself is dropped only after 5 s of silence, and the run ends
    // even later, so a release that waited for either would come seconds late.
    const auto pen = release_delay(record, "pen", "release-pen");
    ASSERT_TRUE(pen) << "the pen was never lifted\n" << err_;
    EXPECT_LT(*pen, 1s);
    const auto keys = release_delay(record, "key", "release-keys");
    ASSERT_TRUE(keys) << "the modifier was never released\n" << err_;
    EXPECT_LT(*keys, 1s);
    std::cout << c.how << ": pen lifted " << pen->count() << " ms after the last pen frame, keys "
              << keys->count() << " ms after the last key event\n";
    TearDown();
  }
}

// The run ends while an iPad is still drawing with a modifier held: whatever was last handed to
// the sinks, the pen ends up lifted and the keys released.
TEST_F(HeadlessFaults, TheRunEndingMidStrokeLeavesNothingHeld) {
  start(3);
  auto ipad = test::start_padsim(
      pad({"--draw", "line", "--samples", "2400", "--rate", "240", "--hold-modifiers", "1"}));
  ASSERT_TRUE(ipad);
  ASSERT_TRUE(wait_for_line(*ipad, "hello-ack result=0"));

  const auto record = finish();
  ipad->kill();
  EXPECT_TRUE(release_delay(record, "pen", "release-pen")) << "the pen was left down\n" << err_;
  EXPECT_TRUE(release_delay(record, "key", "release-keys")) << "the modifier was left held\n"
                                                            << err_;
}

}  // namespace
}  // namespace tamrin
