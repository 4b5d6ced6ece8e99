/*
 * Prints the message to stderr, flushes, and ends with status 1 without running exit handlers.
 */
#include "core/crypto/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace tamrin {

void stop_process(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace tamrin
