#pragma once

#include <filesystem>

#include "connector/platform/desktop_probe.hpp"

namespace tamrin {

// Linux has no input desktop or console session in the Windows sense; this probe reads them from
// a small file, so that a tester (or a script watching the screen locker) can take the desktop
// away. The file's first word: "locked" (another input desktop), "switched" (another session owns
// the console); anything else, or no file, is the desktop in front.
class FileDesktopProbe final : public DesktopProbe {
 public:
  explicit FileDesktopProbe(std::filesystem::path file) : file_(std::move(file)) {}
  DesktopProbeResult probe_desktop() override;

 private:
  const std::filesystem::path file_;
};

}  // namespace tamrin
