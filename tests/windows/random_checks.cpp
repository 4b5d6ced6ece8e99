#include <algorithm>
#include <array>
#include <set>

#include "core/crypto/random.hpp"
#include "core/crypto/system_random.hpp"
#include "tests/windows/checks.hpp"

namespace tamrin::wincheck {

void random_checks() {
  group("random source");
  std::array<std::uint8_t, 64> a{};
  std::array<std::uint8_t, 64> b{};
  WIN_CHECK(fill_system_random(a));
  WIN_CHECK(fill_system_random(b));
  WIN_CHECK(a != b);
  WIN_CHECK(std::any_of(a.begin(), a.end(), [](std::uint8_t byte) { return byte != 0; }));
  WIN_CHECK(fill_system_random(std::span<std::uint8_t>{}));

  // A larger request is filled to its end.
  Bytes large(1 << 20, 0);
  WIN_CHECK(fill_system_random(large));
  WIN_CHECK(
      std::any_of(large.end() - 64, large.end(), [](std::uint8_t byte) { return byte != 0; }));

  // Every byte value turns up in 64 KiB of output.
  const Bytes bytes = random_bytes(1 << 16);
  WIN_CHECK_EQ(std::set<std::uint8_t>(bytes.begin(), bytes.end()).size(), std::size_t{256});
  std::set<std::uint32_t> words;
  for (int i = 0; i < 16; ++i)
    words.insert(random_u32());
  WIN_CHECK(words.size() > 14);
}

}  // namespace tamrin::wincheck
