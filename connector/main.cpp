#include <string>
#include <vector>

#include "connector/command_line.hpp"
#include "connector/entry.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  if (!tamrin::has_flag(arguments, "--headless"))
    return tamrin::run_tray_application();
  return tamrin::run_headless_entry(arguments);
}
