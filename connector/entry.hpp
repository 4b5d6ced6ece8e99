#pragma once

#include "connector/command_line.hpp"

namespace tamrin {

// The process's two modes. Each returns the exit status.
int run_tray_application();
int run_headless_entry(Arguments arguments);

}  // namespace tamrin
