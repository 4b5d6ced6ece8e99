// The freshness window against a plain model, over any sequence of checks, history checks,
// transitions and whole datagrams: same verdicts and releases, every released sequence above every
// earlier one (so none is released twice), releases ascending within one call.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "core/frames/pen_datagram.hpp"
#include "core/link/datagram_acceptance.hpp"
#include "core/link/freshness_window.hpp"
#include "tests/support/reference_freshness_window.hpp"

namespace {

// __builtin_trap stops the process at once, and the fuzzer reports that as a crash along with the
// input that caused it.
void require(bool condition) {
  if (!condition)
    __builtin_trap();
}

// Tracks the last sequence released across every call of one run. Because the check is strict, a
// repeat or any lower sequence traps, and starting at 0 means every release must be at least 1.
struct Released {
  std::uint64_t last = 0;
  void note(std::uint64_t sequence) {
    require(sequence > last);
    last = sequence;
  }
};

// Feeds the real window and the reference model identical sequences, timestamps and arrival times,
// then compares their answers step by step.
class Driver {
 public:
  explicit Driver(FuzzedDataProvider& input) : input_(input) {}

  // Each step moves the clock first and then picks one of four operations. Once the input is
  // exhausted, FuzzedDataProvider returns minimum values, so the last step still completes.
  void run() {
    while (input_.remaining_bytes() > 0) {
      step_clock();
      switch (input_.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
          single();
          break;
        case 1:
          with_history();
          break;
        case 2:
          transition();
          break;
        default:
          datagram();
          break;
      }
    }
  }

 private:
  // Sequences near the highest one so far, now and then anywhere at all.
  std::uint64_t sequence() {
    if (input_.ConsumeBool())
      return input_.ConsumeIntegral<std::uint64_t>();
    // The int8 offset is added with wraparound: from highest 100, a byte of -3 gives 97, while
    // from highest 1 it wraps to 2^64-2.
    return window_.highest() + static_cast<std::uint64_t>(input_.ConsumeIntegral<std::int8_t>());
  }

  std::uint64_t timestamp() {
    if (input_.ConsumeBool())
      return input_.ConsumeIntegral<std::uint64_t>();
    // Subtracts up to (2^32-1)*64 from arrival. With arrival starting at 2^40, this stays above
    // zero unless the clock has been moved far back.
    return arrival_ - input_.ConsumeIntegral<std::uint32_t>() * std::uint64_t{64};
  }

  void step_clock() {
    const auto step = input_.ConsumeIntegral<std::int16_t>();
    // Mostly forward by up to ~67 ms, sometimes back, as a clock that is not monotonic would.
    arrival_ += static_cast<std::uint64_t>(static_cast<std::int64_t>(step) * 2048);
  }

  void single() {
    const std::uint64_t s = sequence();
    const std::uint64_t t = timestamp();
    const auto verdict = window_.check(s, t, arrival_);
    require(verdict == model_.check(s, t, arrival_));
    // Only a Fresh verdict releases the sample.
    if (verdict == tamrin::FreshnessVerdict::Fresh)
      released_.note(s);
  }

  void with_history() {
    const tamrin::FreshnessStamp current{sequence(), timestamp()};
    // A history of 0 to 4 entries, so an empty history is covered too.
    std::vector<tamrin::FreshnessStamp> history(input_.ConsumeIntegralInRange<std::size_t>(0, 4));
    for (auto& stamp : history)
      stamp = {sequence(), timestamp()};
    const auto check = window_.check_with_history(current, history, arrival_);
    const auto [released, verdict] = model_.check_with_history(current, history, arrival_);
    require(check.current == verdict);
    // Copies the released positions into a vector so they compare element by element with the
    // model's list.
    require(std::vector<std::uint8_t>(check.released_view().begin(), check.released_view().end()) ==
            released);
    for (std::uint8_t position : check.released_view()) {
      // Checks the bound before indexing history with a position the window reported.
      require(position < history.size());
      // Noting in reported order enforces that releases ascend within the call, and the current
      // sample, noted afterwards, must exceed every one of them.
      released_.note(history[position].sequence);
    }
    if (check.current == tamrin::FreshnessVerdict::Fresh)
      released_.note(current.sequence);
  }

  void transition() {
    const std::uint64_t s = sequence();
    const bool released = window_.check_transition(s);
    require(released == model_.check_transition(s));
    if (released)
      released_.note(s);
  }

  void datagram() {
    const auto bytes = input_.ConsumeBytes<std::uint8_t>(
        input_.ConsumeIntegralInRange<std::size_t>(0, tamrin::kPenDatagramMaxSize + 1));
    const auto link_version = input_.ConsumeIntegralInRange<std::uint8_t>(1, 7);
    const auto result = tamrin::accept_datagram(window_, bytes, link_version, true, arrival_);
    const auto samples = tamrin::released_samples(result);

    auto decoded = tamrin::decode_pen_datagram(bytes);
    // The expected malformed cases are bytes that fail to decode, or a history on a link version
    // below the minimum for histories.
    if (!decoded.ok() || (decoded->history && link_version < tamrin::kPenHistoryMinLinkVersion)) {
      require(std::holds_alternative<tamrin::DatagramMalformed>(result));
      return;
    }
    const auto& d = *decoded;
    std::vector<tamrin::PenSampleBytes> expected;
    std::vector<std::uint64_t> sequences;
    if (!d.history) {
      if (model_.check(d.sequence, d.timestamp, arrival_) == tamrin::FreshnessVerdict::Fresh) {
        expected.push_back(d.sample);
        sequences.push_back(d.sequence);
      }
    } else {
      std::vector<tamrin::FreshnessStamp> stamps;
      for (const auto& entry : d.history->view())
        stamps.push_back({entry.sequence, entry.timestamp});
      // Stamps are built in entry order, so the model's released positions index straight back
      // into the decoded entries.
      const auto [released, verdict] =
          model_.check_with_history({d.sequence, d.timestamp}, stamps, arrival_);
      for (std::uint8_t position : released) {
        expected.push_back(d.history->entries[position].sample);
        sequences.push_back(d.history->entries[position].sequence);
      }
      if (verdict == tamrin::FreshnessVerdict::Fresh) {
        expected.push_back(d.sample);
        sequences.push_back(d.sequence);
      }
    }
    require(std::vector<tamrin::PenSampleBytes>(samples.begin(), samples.end()) == expected);
    // The result is a list exactly when more than one sample is released, or when the single
    // released sample is a history entry rather than the current one.
    require(std::holds_alternative<tamrin::DatagramReleasedList>(result) ==
            (expected.size() > 1 || (expected.size() == 1 && sequences[0] != d.sequence)));
    for (std::uint64_t s : sequences)
      released_.note(s);
  }

  FuzzedDataProvider& input_;
  tamrin::FreshnessWindow window_;
  tamrin::test::ReferenceFreshnessWindow model_;
  Released released_;
  // Starting at 2^40 leaves room for timestamp subtraction and backward clock steps before values
  // wrap below zero.
  std::uint64_t arrival_ = std::uint64_t{1} << 40;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // A fresh Driver per input, so no window state carries over between runs.
  Driver(input).run();
  return 0;
}
