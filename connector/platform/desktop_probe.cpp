#include "connector/platform/desktop_probe.hpp"

namespace tamrin {

AwayState away_state_from_probe(const DesktopProbeResult& probe, bool asleep) {
  if (asleep)
    return AwayState::Asleep;
  if (probe.input_desktop == 1)
    return AwayState::Locked;
  if (probe.console_session == 0)
    return AwayState::SwitchedAway;
  return AwayState::Present;
}

}  // namespace tamrin
