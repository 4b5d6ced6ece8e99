// The USB link manager against Debian's usbmuxd, started here with no device attached.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/usb_event_log.hpp"
#include "tests/support/usb_event_print.hpp"
#include "usb/usb_link_manager.hpp"

extern char** environ;

namespace tamrin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSocketPath = "/var/run/usbmuxd";

bool usbmuxd_answers() {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, kSocketPath, sizeof address.sun_path - 1);
  const bool connected =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

std::string read_log(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class UsbLinkManagerRealUsbmuxd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(usbmuxd_answers())
        << kSocketPath << " is taken by a usbmuxd this test did not start; stop it first";
    log_path_ = fs::temp_directory_path() / ("tamrin-usblink-" + std::to_string(getpid()) + ".log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    char* argv[] = {const_cast<char*>("usbmuxd"), const_cast<char*>("-f"), const_cast<char*>("-U"),
                    const_cast<char*>("root"), nullptr};
    const int spawned = posix_spawnp(&pid_, "usbmuxd", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0) << "cannot start usbmuxd (" << std::strerror(spawned)
                          << "); it comes with the Debian package usbmuxd";
    for (int i = 0; i < 200; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        FAIL() << "usbmuxd stopped at start:\n" << read_log(log_path_);
      }
      if (usbmuxd_answers())
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "usbmuxd did not listen on " << kSocketPath << ":\n" << read_log(log_path_);
  }

  void TearDown() override {
    sender_.reset();
    work_.reset();
    for (std::thread& worker : workers_)
      worker.join();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    fs::remove(log_path_);
  }

  void start() {
    for (int i = 0; i < 2; ++i)
      workers_.emplace_back([this] { io_.run(); });
    UsbConfig config;
    config.usbmuxd_addr.value = std::string(kSocketPath);
    sender_ = start_usb_link_manager(io_, std::move(config),
                                     [this](const UsbEvent& event) { log_.add(event); });
  }

  pid_t pid_ = -1;
  fs::path log_path_;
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
      << read_log(log_path_);
  // No device is attached: the daemon has nothing more to say, and the manager keeps quiet.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(log_.events(), std::vector<UsbEvent>{UsbEvent{UsbEvent::Listening{}}});
}

}  // namespace
}  // namespace tamrin
