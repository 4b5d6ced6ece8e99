#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "bench/latency_figures.hpp"
#include "bench/pen_pacer.hpp"

namespace tamrin::bench {

// The plans both link benches run: 2400 samples at 240 Hz in twelve turns a side, and a 10 s
// throughput run with room for well above any rate loopback reaches here.
inline constexpr std::chrono::nanoseconds k240Hz{4'166'667};
inline constexpr std::size_t kLatencySamples = 2400;
inline constexpr std::size_t kLatencyRounds = 12;
inline constexpr std::size_t kThroughputCapacity = 4'000'000;

// One side's turn at a latency bench: send and arrival times by sample number (0 where none),
// and how many samples arrived.
struct LatencyTurn {
  std::vector<std::uint64_t> sent;
  std::vector<std::uint64_t> arrivals;
  std::size_t arrived = 0;
};

struct TurnFigures {
  LatencyFigures floor;
  LatencyFigures ours;
  std::size_t floor_arrived = 0;
  std::size_t ours_arrived = 0;
};

// The floor and the path under test take turns, `rounds` times, floor first, so that a slow
// stretch of the machine (this is a virtual machine) falls on both sides alike rather than on
// whichever ran during it. A turn that lost a sample may have no arrival times to pair with its
// sends; it then adds none.
TurnFigures take_turns(std::size_t rounds, const std::function<LatencyTurn()>& floor,
                       const std::function<LatencyTurn()>& ours);

// The figures as the bench's counters and as lines, each side under its label, with the ratios
// of ours to the floor. `plan` is one turn's.
void report_turns(benchmark::State& state, const TurnFigures& figures, const PenSendPlan& plan,
                  std::size_t rounds, std::string_view floor_label, std::string_view ours_label);

}  // namespace tamrin::bench
