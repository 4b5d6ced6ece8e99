#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "tests/support/piped_program.hpp"

namespace tamrin::test {

// Debian's Avahi daemon, started for a test with a configuration of its own: loopback only,
// IPv4 only, no wide-area DNS-SD, so that nothing the test registers leaves this machine. The
// system bus it needs is started too when none is running. Whatever was started is stopped by
// its process id when this goes.
class AvahiDaemon {
 public:
  // Fails the calling test (and returns nothing) when either daemon cannot run, or when another
  // Avahi daemon already runs (its configuration would not be the test's).
  static std::unique_ptr<AvahiDaemon> start();
  ~AvahiDaemon();

  // Stops the Avahi daemon now (the bus stays until destruction).
  void stop_avahi();

 private:
  AvahiDaemon() = default;

  std::filesystem::path folder_;
  std::optional<PipedProgram> bus_;
  std::optional<PipedProgram> avahi_;
};

}  // namespace tamrin::test
