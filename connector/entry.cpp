#include "connector/entry.hpp"

#include <iostream>

#include "connector/log.hpp"

namespace tamrin {

int run_tray_application() {
  // The notification-area application exists only in the Windows build.
  std::cerr << "the tray application needs Windows; start with --headless\n";
  return 1;
}

int run_headless_entry(Arguments arguments) {
  if (!has_flag(arguments, "--headless")) {
    std::cerr << kUsageText;
    return 2;
  }
  log_init(std::nullopt);
  // The runner needs the Wi-Fi listener, which comes next.
  log_write(LogLevel::Warning, "headless runner unavailable: this build has no Wi-Fi listener");
  return 1;
}

}  // namespace tamrin
