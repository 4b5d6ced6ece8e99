#pragma once

#include "connector/headless/command_line.hpp"
#include "connector/platform/entry_platform.hpp"

namespace tamrin {

// The process's two modes. Each returns the exit status.
int run_tray_application();
// `ink_platform` serves --ink: the display and the synthetic pen.
int run_headless_entry(Arguments arguments, InkPlatform& ink_platform);

}  // namespace tamrin
