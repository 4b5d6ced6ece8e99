#pragma once

#include <cstdint>

namespace tamrin {

// How much a log line matters. Below the logger so that the links and the host's decisions can
// say what to log without writing it themselves.
enum class LogLevel : std::uint8_t { Debug = 0, Info = 1, Warning = 2 };

}  // namespace tamrin
