#include <string>
#include <vector>

#include "connector/entry.hpp"
#include "connector/headless/command_line.hpp"
#include "connector/platform/entry_platform.hpp"

int main(int argc, char** argv) {
  tamrin::prepare_standard_streams();
  const std::vector<std::string> arguments(argv, argv + argc);
  if (!tamrin::has_flag(arguments, "--headless"))
    return tamrin::run_tray_application();
  return tamrin::run_headless_entry(arguments, *tamrin::system_ink_platform());
}
