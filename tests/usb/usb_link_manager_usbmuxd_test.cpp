// The USB link manager against Debian's usbmuxd, started here with no device attached.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/usb_event_log.hpp"
#include "tests/support/usb_event_print.hpp"
#include "tests/support/usb_manager_threads.hpp"
#include "tests/support/usbmuxd_daemon.hpp"
#include "usb/usb_link_manager.hpp"

namespace tamrin {
namespace {

class UsbLinkManagerRealUsbmuxd : public ::testing::Test {
 protected:
  void SetUp() override { daemon_.emplace(); }

  void TearDown() override {
    manager_.stop();
    daemon_.reset();
  }

  void start() {
    UsbConfig config;
    config.usbmuxd_addr.value = std::string(kUsbmuxdSocketPath);
    manager_.start(std::move(config), [this](const UsbEvent& event) { log_.add(event); });
  }

  std::optional<UsbmuxdDaemon> daemon_;
  UsbEventLog log_;
  UsbManagerThreads manager_;
};

TEST_F(UsbLinkManagerRealUsbmuxd, ListenIsAcceptedAndNothingElseIsReported) {
  start();
  ASSERT_TRUE(log_.wait_for(UsbEvent{UsbEvent::Listening{}}))
      << ::testing::PrintToString(log_.events()) << "\n"
      << daemon_->log();
  // No device is attached: the daemon has nothing more to say, and the manager keeps quiet.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(log_.events(), std::vector<UsbEvent>{UsbEvent{UsbEvent::Listening{}}});
}

}  // namespace
}  // namespace tamrin
