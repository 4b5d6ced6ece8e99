/*
 * Turns per-sample send and arrival times into microsecond latencies, counts arrivals, and reduces
 * a set of latencies to a median and 99th percentile by sorting its own copy of the values.
 */
#include "bench/latency_figures.hpp"

#include <algorithm>

namespace tamrin::bench {

LatencyFigures latency_figures(std::vector<double> values) {
  LatencyFigures out;
  out.samples = values.size();
  if (values.empty()) {
    return out;
  }
  std::sort(values.begin(), values.end());
  out.median_us = values[values.size() / 2];
  // With 250 values the index is min(249, 24750 / 100 = 247) = 247; with one value both median and
  // p99 are index 0.
  out.p99_us = values[std::min(values.size() - 1, values.size() * 99 / 100)];
  return out;
}

std::vector<double> latencies(const std::vector<std::uint64_t>& sent,
                              const std::vector<std::uint64_t>& arrived) {
  std::vector<double> out;
  // Index 0 is skipped because sample numbers start at 1; a send time of 0 means nothing was sent,
  // and an arrival of 0 or earlier than its send is dropped rather than wrapped around.
  for (std::size_t i = 1; i < sent.size() && i < arrived.size(); ++i) {
    if (sent[i] != 0 && arrived[i] >= sent[i]) {
      out.push_back(static_cast<double>(arrived[i] - sent[i]) / 1000.0);
    }
  }
  return out;
}

std::size_t arrived_count(const std::vector<std::uint64_t>& arrivals) {
  return static_cast<std::size_t>(
      std::count_if(arrivals.begin(), arrivals.end(), [](std::uint64_t at) { return at != 0; }));
}

}  // namespace tamrin::bench
