#include "connector/entry.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace tamrin {
namespace {

// The runner guard: entered without "--headless", it shows the usage text and status 2.
TEST(EntryTest, RunnerWithoutHeadlessShowsTheUsage) {
  const std::vector<std::vector<std::string>> argument_lists = {
      {"tamrin-connector"},
      {"tamrin-connector", "--loopback", "--port", "0", "--seconds", "0"},
      {"tamrin-connector", "--Headless"},
  };
  for (const auto& arguments : argument_lists) {
    std::ostringstream err;
    std::streambuf* const saved = std::cerr.rdbuf(err.rdbuf());
    const int status = run_headless_entry(arguments);
    std::cerr.rdbuf(saved);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(err.str(),
              "usage: tamrin-connector --headless [--loopback] [--uinput | --ink] [--port N] "
              "[--seconds N] [--name NAME] [--screen WIDTHxHEIGHT]\n");
  }
}

}  // namespace
}  // namespace tamrin
