#include "quic/arrival_losses.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tamrin {
namespace {

constexpr std::uint64_t kSecond = 1'000'000'000;

// A run of drops as the listener sees it: a line as soon as something is lost, then at most one
// a minute while the counts keep growing, and none while they stand still.
TEST(ArrivalLossReport, TellsGrowthAtMostOnceAMinute) {
  struct Step {
    std::uint64_t second;
    std::uint64_t system;
    std::uint64_t inbox;
    std::optional<std::string> line;
  };
  const auto text = [](std::uint64_t system, std::uint64_t inbox) {
    return "UDP datagrams lost on arrival: " + std::to_string(system) + " in the socket buffer, " +
           std::to_string(inbox) + " in a connection's inbox";
  };
  const Step steps[] = {
      {0, 0, 0, std::nullopt},
      {1, 5, 0, text(5, 0)},
      {2, 7, 0, std::nullopt},
      {30, 7, 1, std::nullopt},
      // A minute after the last line: what was lost since is told at the next look.
      {60, 7, 1, std::nullopt},
      {61, 7, 1, text(7, 1)},
      {200, 7, 1, std::nullopt},
      {201, 7, 2, text(7, 2)},
      {202, 9, 2, std::nullopt},
  };
  ArrivalLossReport report;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.second);
    EXPECT_EQ(report.update(step.second * kSecond, step.system, step.inbox), step.line);
  }
}

}  // namespace
}  // namespace tamrin
