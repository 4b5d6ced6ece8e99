#include "posix/file_desktop_probe.hpp"

#include <fstream>
#include <string>

namespace tamrin {

DesktopProbeResult FileDesktopProbe::probe_desktop() {
  std::ifstream in(file_);
  std::string word;
  if (!(in >> word))
    return {};
  if (word == "locked")
    return {1, 1};
  if (word == "switched")
    return {0, 0};
  return {};
}

}  // namespace tamrin
