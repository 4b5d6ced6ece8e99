#include "core/crypto/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace tamrin {
namespace {

TEST(Random, GivesTheAskedLengthAndFreshBytes) {
  for (std::size_t n : {0u, 1u, 32u, 100000u})
    EXPECT_EQ(random_bytes(n).size(), n);
  EXPECT_NE(random_bytes(32), random_bytes(32));
  // A large request must be filled to its end, not left zero after a short read.
  Bytes large = random_bytes(100000);
  EXPECT_TRUE(std::any_of(large.end() - 64, large.end(), [](std::uint8_t b) { return b != 0; }));
}

TEST(Random, U32DrawsDiffer) {
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 16; ++i)
    seen.insert(random_u32());
  EXPECT_GT(seen.size(), 1u);
}

}  // namespace
}  // namespace tamrin
