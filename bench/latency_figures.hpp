#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamrin::bench {

// Median and 99th percentile of a set of latencies in microseconds.
struct LatencyFigures {
  double median_us = 0;
  double p99_us = 0;
  std::size_t samples = 0;
};

LatencyFigures latency_figures(std::vector<double> values);

// Arrival minus send time in microseconds, for every number that has both.
std::vector<double> latencies(const std::vector<std::uint64_t>& sent,
                              const std::vector<std::uint64_t>& arrived);

// How many numbers have an arrival time.
std::size_t arrived_count(const std::vector<std::uint64_t>& arrivals);

}  // namespace tamrin::bench
