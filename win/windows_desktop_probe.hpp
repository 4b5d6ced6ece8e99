#pragma once

#include "connector/platform/desktop_probe.hpp"

namespace tamrin {

// Looks at the input desktop and the console session: the lock screen and elevation prompts run
// on desktops other than "Default", and fast user switching hands the console to another session.
class WindowsDesktopProbe final : public DesktopProbe {
 public:
  DesktopProbeResult probe_desktop() override;
};

}  // namespace tamrin
