#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/piped_program.hpp"

namespace tamrin::test {

// The lines a headless connector writes first, as a tester reads them.
struct StartLines {
  std::uint16_t port = 0;
  std::string fingerprint;
  std::string code;
  std::string qr;
};

// `program` started with `arguments` after its path.
std::optional<PipedProgram> start_with(const std::string& program,
                                       const std::vector<std::string>& arguments,
                                       const std::vector<std::string>& environment = {});

// The executables under test, whose paths the build gives the headless tests.
#if defined(TAMRIN_CONNECTOR) && defined(TAMRIN_PADSIM)
inline std::optional<PipedProgram> start_connector(
    const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
  return start_with(TAMRIN_CONNECTOR, arguments, environment);
}
inline std::optional<PipedProgram> start_padsim(const std::vector<std::string>& arguments) {
  return start_with(TAMRIN_PADSIM, arguments);
}
#endif

// Reads the "port=", "fingerprint=", "code=" and "qr=" lines in that order; fails the calling
// test (and returns nothing) when any is missing, out of order or malformed.
std::optional<StartLines> read_start_lines(PipedProgram& connector,
                                           std::chrono::milliseconds timeout);

// A UDP port on 127.0.0.1 that nothing was bound to a moment ago.
std::uint16_t free_udp_port();

}  // namespace tamrin::test
