/*
 * Runs a floor and a path under test in alternating turns, pools each side's per-sample latencies
 * across all turns, and reports both sides' figures and their ratios as benchmark counters and as
 * printed lines. report_turns only reads what take_turns returned, so it runs after it.
 */
#include "bench/latency_turns.hpp"

#include <cstdio>
#include <string>
#include <utility>

namespace tamrin::bench {

TurnFigures take_turns(std::size_t rounds, const std::function<LatencyTurn()>& floor,
                       const std::function<LatencyTurn()>& ours) {
  std::vector<double> floor_latencies;
  std::vector<double> our_latencies;
  TurnFigures figures;
  // Floor runs before ours in every round; arrived counts are summed, while latencies are
  // concatenated, so the percentiles come from the pooled set rather than from per-round figures.
  for (std::size_t round = 0; round < rounds; ++round) {
    const LatencyTurn floor_turn = floor();
    figures.floor_arrived += floor_turn.arrived;
    const auto floor_round = latencies(floor_turn.sent, floor_turn.arrivals);
    floor_latencies.insert(floor_latencies.end(), floor_round.begin(), floor_round.end());
    const LatencyTurn our_turn = ours();
    figures.ours_arrived += our_turn.arrived;
    const auto our_round = latencies(our_turn.sent, our_turn.arrivals);
    our_latencies.insert(our_latencies.end(), our_round.begin(), our_round.end());
  }
  figures.floor = latency_figures(std::move(floor_latencies));
  figures.ours = latency_figures(std::move(our_latencies));
  return figures;
}

void report_turns(benchmark::State& state, const TurnFigures& figures, const PenSendPlan& plan,
                  std::size_t rounds, std::string_view floor_label, std::string_view ours_label) {
  const LatencyFigures& raw = figures.floor;
  const LatencyFigures& ours = figures.ours;
  // A floor figure of 0, as when no latencies were paired, gives a ratio of 0 instead of dividing
  // by zero.
  const double median_ratio = raw.median_us > 0 ? ours.median_us / raw.median_us : 0;
  const double p99_ratio = raw.p99_us > 0 ? ours.p99_us / raw.p99_us : 0;
  state.counters["raw_median_us"] = raw.median_us;
  state.counters["raw_p99_us"] = raw.p99_us;
  state.counters["connector_median_us"] = ours.median_us;
  state.counters["connector_p99_us"] = ours.p99_us;
  state.counters["median_ratio"] = median_ratio;
  state.counters["p99_ratio"] = p99_ratio;
  // A spacing of 4,166,667 ns gives about 240 Hz, and a spacing of 0 prints 0 Hz; the sample total
  // is one turn's count times rounds, e.g. 200 × 12 = 2400.
  const double hz = plan.spacing.count() > 0 ? 1e9 / static_cast<double>(plan.spacing.count()) : 0;
  std::printf(
      "%.0f Hz, %zu samples in %zu turns\n"
      "%s: %zu arrived, %zu timed, median %.1f us, p99 %.1f us\n"
      "%s: %zu arrived, %zu timed, median %.1f us, p99 %.1f us\n"
      "ratio: median %.2f, p99 %.2f\n",
      hz, plan.count * rounds, rounds, std::string(floor_label).c_str(), figures.floor_arrived,
      raw.samples, raw.median_us, raw.p99_us, std::string(ours_label).c_str(), figures.ours_arrived,
      ours.samples, ours.median_us, ours.p99_us, median_ratio, p99_ratio);
}

}  // namespace tamrin::bench
