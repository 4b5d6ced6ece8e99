#pragma once

#include "core/bytes.hpp"

namespace tamrin {

// Variants of a valid uncompressed P-256 point that must be refused wherever a public key is read.
struct BadPoint {
  const char* name;
  Bytes bytes;
};

inline std::vector<BadPoint> bad_points_from(const Bytes& valid) {
  Bytes compressed(valid.begin(), valid.begin() + 33);
  compressed[0] = static_cast<std::uint8_t>(0x02 | (valid[64] & 1));
  Bytes off_curve = valid;
  off_curve[64] ^= 0x01;
  Bytes wrong_prefix = valid;
  wrong_prefix[0] = 0x05;
  Bytes zero_point(65, 0);
  zero_point[0] = 0x04;
  Bytes longer = valid;
  longer.push_back(0);
  return {
      {"empty", {}},
      {"compressed", compressed},
      {"off curve", off_curve},
      {"wrong prefix", wrong_prefix},
      {"all zero", zero_point},
      {"short", Bytes(valid.begin(), valid.end() - 1)},
      {"long", longer},
  };
}

}  // namespace tamrin
