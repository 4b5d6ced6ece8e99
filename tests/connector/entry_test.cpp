#include "connector/entry.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fake_ink_platform.hpp"

namespace tamrin {
namespace {

// What the entry point wrote to standard output and standard error.
struct Captured {
  int status = -1;
  std::string out;
  std::string err;
};

Captured run_entry(const std::vector<std::string>& arguments, InkPlatform& platform) {
  std::ostringstream out;
  std::ostringstream err;
  std::streambuf* const saved_out = std::cout.rdbuf(out.rdbuf());
  std::streambuf* const saved_err = std::cerr.rdbuf(err.rdbuf());
  const int status = run_headless_entry(arguments, platform);
  std::cout.rdbuf(saved_out);
  std::cerr.rdbuf(saved_err);
  return {status, out.str(), err.str()};
}

// The runner guard: entered without "--headless", it shows the usage text and status 2.
TEST(EntryTest, RunnerWithoutHeadlessShowsTheUsage) {
  const std::vector<std::vector<std::string>> argument_lists = {
      {"tamrin-connector"},
      {"tamrin-connector", "--loopback", "--port", "0", "--seconds", "0"},
      {"tamrin-connector", "--Headless"},
  };
  for (const auto& arguments : argument_lists) {
    FakeInkPlatform platform({1920, 1080}, std::nullopt);
    const Captured run = run_entry(arguments, platform);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "usage: tamrin-connector --headless [--loopback] [--uinput | --ink] [--port N] "
              "[--seconds N] [--name NAME] [--screen WIDTHxHEIGHT]\n");
    // The guard comes before anything --ink does.
    EXPECT_FALSE(platform.dpi_aware);
  }
}

// With a display and a pen, --ink writes the screen line before any other output line and the
// run goes on as usual.
TEST(EntryTest, InkWithADisplayWritesTheScreenLineFirst) {
  FakeInkPlatform platform({2560, 1440}, std::nullopt);
  const Captured run = run_entry(
      {"tamrin-connector", "--headless", "--ink", "--loopback", "--seconds", "0"}, platform);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(platform.screen_read_dpi_aware);
  EXPECT_EQ(platform.pen_screen, (ScreenSize{2560, 1440}));
  EXPECT_TRUE(std::regex_match(
      run.out, std::regex("screen=2560x1440\nport=[1-9][0-9]*\nfingerprint=[0-9A-F]{64}\n"
                          "code=[^\n]+\nqr=LINTRA-PAIR:[^\n]+\n\n"
                          "done pens=0 keys=0 scrolls=0\n")))
      << run.out;
}

}  // namespace
}  // namespace tamrin
