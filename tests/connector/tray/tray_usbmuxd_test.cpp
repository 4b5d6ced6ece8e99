// The tray application against Debian's usbmuxd, which it finds at its usual socket. The real
// daemon sees no simulated iPad, so what is checked is what the daemon itself shows: the tray
// listening through it, and listening again after the daemon was killed and started anew.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/tray_run.hpp"
#include "tests/support/usbmuxd_daemon.hpp"

namespace tamrin {
namespace {

using namespace std::chrono_literals;
using test::TrayRun;

// The daemon's log since its last start.
std::string since_last_start(const std::string& log) {
  const std::size_t start = log.rfind("starting up");
  return start == std::string::npos ? log : log.substr(start);
}

// Whether the daemon's current run accepted a client that is the tray and saw it listen.
bool tray_listens(const UsbmuxdDaemon& daemon) {
  const std::string log = since_last_start(daemon.log());
  const std::size_t accepted = log.find("tamrin-connector[");
  return accepted != std::string::npos && log.find("now LISTENING", accepted) != std::string::npos;
}

bool wait_until_tray_listens(const UsbmuxdDaemon& daemon) {
  for (int i = 0; i < 200; ++i) {
    if (tray_listens(daemon))
      return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

TEST(TrayUsbmuxd, ListensAgainAfterTheDaemonWasKilledAndRestarted) {
  std::optional<UsbmuxdDaemon> daemon;
  ASSERT_NO_FATAL_FAILURE(daemon.emplace());
  TrayRun run;
  // No address given: the tray takes Debian's socket.
  ASSERT_NO_FATAL_FAILURE(run.start({"USBMUXD_SOCKET_ADDRESS="}));
  ASSERT_TRUE(wait_until_tray_listens(*daemon)) << daemon->log();

  daemon->kill_now();
  EXPECT_TRUE(run.tray().wait_for(
      "warning USB: usbmuxd unavailable (usbmuxd closed the listen connection); retrying: true",
      TrayRun::kWait))
      << run.tray().transcript();

  // Down a while: the manager keeps retrying on its ladder without another word in the log.
  std::this_thread::sleep_for(2s);
  ASSERT_NO_FATAL_FAILURE(daemon->restart());
  EXPECT_TRUE(wait_until_tray_listens(*daemon)) << daemon->log();

  run.quit();
  const std::string log = test::file_text(run.log_path());
  const std::size_t warning = log.find("warning USB: usbmuxd unavailable");
  ASSERT_NE(warning, std::string::npos) << log;
  EXPECT_EQ(log.find("warning USB: usbmuxd unavailable", warning + 1), std::string::npos) << log;
  daemon.reset();
}

}  // namespace
}  // namespace tamrin
