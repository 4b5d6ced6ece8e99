#include "connector/platform/desktop_probe.hpp"
#include "tests/windows/checks.hpp"
#include "win/windows_desktop_probe.hpp"

namespace tamrin::wincheck {

void desktop_probe_checks() {
  group("desktop probe");
  // A program started in the session's own desktop, as this one is, finds the user present.
  WindowsDesktopProbe probe;
  const DesktopProbeResult result = probe.probe_desktop();
  WIN_CHECK_EQ(int{result.input_desktop}, 0);
  WIN_CHECK_EQ(int{result.console_session}, 1);
  WIN_CHECK(away_state_from_probe(result, false) == AwayState::Present);
}

}  // namespace tamrin::wincheck
