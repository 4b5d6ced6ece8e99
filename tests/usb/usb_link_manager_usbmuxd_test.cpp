// The USB link manager against Debian's usbmuxd, started here with no device attached.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/usb_event_log.hpp"
#include "tests/support/usb_event_print.hpp"
#include "tests/support/usbmuxd_daemon.hpp"
#include "usb/usb_link_manager.hpp"

namespace tamrin {
namespace {

class UsbLinkManagerRealUsbmuxd : public ::testing::Test {
 protected:
  void SetUp() override { daemon_.emplace(); }

  void TearDown() override {
    sender_.reset();
    work_.reset();
    for (std::thread& worker : workers_)
      worker.join();
    daemon_.reset();
  }

  void start() {
    for (int i = 0; i < 2; ++i)
      workers_.emplace_back([this] { io_.run(); });
    UsbConfig config;
    config.usbmuxd_addr.value = std::string(kUsbmuxdSocketPath);
    sender_ = start_usb_link_manager(io_, std::move(config),
                                     [this](const UsbEvent& event) { log_.add(event); });
  }

  std::optional<UsbmuxdDaemon> daemon_;
  UsbEventLog log_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
      asio::make_work_guard(io_)};
  std::vector<std::thread> workers_;
  std::optional<UsbCommandSender> sender_;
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
