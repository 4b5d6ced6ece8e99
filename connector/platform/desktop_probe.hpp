#pragma once

#include <cstdint>

#include "core/host/away_state.hpp"

namespace tamrin {

// What one look at the desktop found, in the platform's own terms.
struct DesktopProbeResult {
  // 0: the input desktop is the user's default one; 1: another desktop (or none could be opened,
  // as on the lock screen); 2: its name could not be read.
  std::uint8_t input_desktop = 0;
  // 1: this process runs in the active console session; 0: another session owns the console;
  // 2: either session could not be determined.
  std::uint8_t console_session = 1;

  friend bool operator==(const DesktopProbeResult&, const DesktopProbeResult&) = default;
};

// Asks the system whether the user's desktop is in front. Called from the runtime's threads.
class DesktopProbe {
 public:
  virtual ~DesktopProbe() = default;
  // A failing system call is tolerated and shows only in the values.
  virtual DesktopProbeResult probe_desktop() = 0;
};

// The desktop state the watch reports: asleep wins, then a foreign input desktop, then another
// console session. Unknown values count as present, so a probe that cannot tell never blocks input.
AwayState away_state_from_probe(const DesktopProbeResult& probe, bool asleep);

}  // namespace tamrin
