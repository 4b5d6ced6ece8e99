#pragma once

#include "connector/platform/tray_platform.hpp"

namespace tamrin {

// The tray application: builds the connector in its fixed order on `platform`, runs the tray's
// message loop on the calling thread until the user quits, then stops. A start-up failure writes
// its line to the log and ends the process with status 1; otherwise the exit status is 0.
int run_tray_app(TrayPlatform& platform);

}  // namespace tamrin
