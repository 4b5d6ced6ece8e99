#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "core/bytes.hpp"

namespace tamrin::padsim {

// Probabilities from 0 to 1 of what the network does to each datagram, and the seed that makes a
// run repeatable.
struct ShaperConfig {
  double loss = 0;
  double duplicate = 0;
  double reorder = 0;
  std::uint64_t seed = 1;
};

// Makes a datagram stream look like it crossed a bad network: drops some, sends some twice, and
// holds some back to go out after the next one. The datagrams themselves are never changed.
class DatagramShaper {
 public:
  explicit DatagramShaper(const ShaperConfig& config) : config_(config), random_(config.seed) {}

  // What to put on the wire now for the next datagram, in order.
  std::vector<Bytes> push(Bytes datagram);
  // The datagram still held back, if any; for the end of a run.
  std::vector<Bytes> flush();

 private:
  bool happens(double probability);

  ShaperConfig config_;
  std::mt19937_64 random_;
  std::optional<Bytes> held_;
};

}  // namespace tamrin::padsim
