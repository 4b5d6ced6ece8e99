#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tamrin {

// Where Debian's usbmuxd listens.
inline constexpr const char* kUsbmuxdSocketPath = "/var/run/usbmuxd";

// Debian's usbmuxd (`usbmuxd -f -v -v -U root`: verbose enough to log each client it accepts and
// each one that listens), started for one test and stopped by its pid when this goes. The
// constructor fails the test when the socket already answers (a daemon this test did not start)
// or the daemon does not come up; wrap it in ASSERT_NO_FATAL_FAILURE.
class UsbmuxdDaemon {
 public:
  UsbmuxdDaemon();
  ~UsbmuxdDaemon();
  UsbmuxdDaemon(const UsbmuxdDaemon&) = delete;
  UsbmuxdDaemon& operator=(const UsbmuxdDaemon&) = delete;

  // Kills the daemon at once (SIGKILL), as a crash would, leaving its socket file behind.
  void kill_now();
  // Starts it again after kill_now; fails the test as the constructor does.
  void restart() { start(); }

  // What the daemon wrote to its standard output and error so far (every run of it), for checks
  // and failure messages.
  std::string log() const;

 private:
  void start();

  pid_t pid_ = -1;
  std::filesystem::path log_path_;
};

// Whether something accepts connections on the usbmuxd socket.
bool usbmuxd_answers();

}  // namespace tamrin
