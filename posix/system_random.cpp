#include <sys/random.h>

#include <cerrno>

#include "core/crypto/system_random.hpp"

namespace tamrin {

bool fill_system_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // getrandom returns at most 32 MiB per call and may be cut short by a signal.
    ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace tamrin
