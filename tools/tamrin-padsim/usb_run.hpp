#pragma once

#include <functional>
#include <string>

#include "tools/tamrin-padsim/exit_status.hpp"
#include "tools/tamrin-padsim/identity_file.hpp"
#include "tools/tamrin-padsim/options.hpp"

namespace tamrin::padsim {

// USB mode: serves the usbmuxd stand-in, prints "usbmuxd port=N", plays the iPad on the first
// stream the connector opens and returns the run's outcome. With an outage, the stand-in stops
// under that stream and comes back, and the iPad plays again on the next stream. With no device,
// the stand-in serves alone for the wait and no iPad plays.
ExitStatus run_usb(const Options& options, const PadIdentity& identity,
                   const std::function<void(const std::string&)>& lines);

}  // namespace tamrin::padsim
