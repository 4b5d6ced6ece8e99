#include "tools/tamrin-padsim/datagram_shaper.hpp"

#include <utility>

namespace tamrin::padsim {

bool DatagramShaper::happens(double probability) {
  // Draw every time, so that one probability does not shift the others' random sequence.
  const double draw = std::uniform_real_distribution<double>(0.0, 1.0)(random_);
  return draw < probability;
}

std::vector<Bytes> DatagramShaper::push(Bytes datagram) {
  const bool lost = happens(config_.loss);
  const bool twice = happens(config_.duplicate);
  const bool late = happens(config_.reorder);

  std::vector<Bytes> out;
  if (!lost) {
    if (twice)
      out.push_back(datagram);
    if (late && !held_) {
      held_ = std::move(datagram);
      return out;
    }
    out.push_back(std::move(datagram));
  }
  if (held_) {
    out.push_back(std::move(*held_));
    held_.reset();
  }
  return out;
}

std::vector<Bytes> DatagramShaper::flush() {
  std::vector<Bytes> out;
  if (held_) {
    out.push_back(std::move(*held_));
    held_.reset();
  }
  return out;
}

}  // namespace tamrin::padsim
