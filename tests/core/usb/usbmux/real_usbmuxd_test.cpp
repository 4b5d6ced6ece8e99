// Debian's usbmuxd, started here with no device attached, answers what we send.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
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

#include "core/usb/usbmux/connect_interpreter.hpp"
#include "core/usb/usbmux/listen_interpreter.hpp"
#include "core/usb/usbmux/usbmux_request.hpp"

extern char** environ;

namespace tamrin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSocketPath = "/var/run/usbmuxd";

// A connected stream socket to usbmuxd, or -1.
int connect_to_usbmuxd() {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, kSocketPath, sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class RealUsbmuxd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const int fd = connect_to_usbmuxd(); fd >= 0) {
      close(fd);
      FAIL() << kSocketPath << " is taken by a usbmuxd this test did not start; stop it first";
    }
    log_ = fs::temp_directory_path() / ("tamrin-usbmuxd-" + std::to_string(getpid()) + ".log");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    char* argv[] = {const_cast<char*>("usbmuxd"), const_cast<char*>("-f"), const_cast<char*>("-U"),
                    const_cast<char*>("root"), nullptr};
    const int spawned = posix_spawnp(&pid_, "usbmuxd", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0) << "cannot start usbmuxd (" << std::strerror(spawned)
                          << "); it comes with the Debian package usbmuxd";

    // Wait for the daemon to listen, or to give up.
    for (int i = 0; i < 200; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        FAIL() << "usbmuxd stopped at start:\n" << read_file(log_);
      }
      if (const int fd = connect_to_usbmuxd(); fd >= 0) {
        close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "usbmuxd did not listen on " << kSocketPath << ":\n" << read_file(log_);
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    fs::remove(log_);
  }

  // Sends `request` on a new connection and returns it, or -1.
  int send_request(const Bytes& request) {
    const int fd = connect_to_usbmuxd();
    if (fd < 0)
      return -1;
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
      close(fd);
      return -1;
    }
    return fd;
  }

  // The next bytes usbmuxd sends on `fd`; empty when it closed or stayed silent for 10 s.
  static Bytes read_some(int fd) {
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, 10'000) != 1)
      return {};
    Bytes buffer(4096);
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buffer;
  }

  pid_t pid_ = -1;
  fs::path log_;
};

TEST_F(RealUsbmuxd, AcceptsOurListen) {
  const int fd = send_request(build_listen(kUsbClientVersion, kUsbProgName));
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ListenInterpreter interpreter;
  std::vector<ListenEvent> events;
  while (events.empty()) {
    const Bytes bytes = read_some(fd);
    if (bytes.empty())
      break;
    events = interpreter.push(bytes);
  }
  close(fd);
  ASSERT_FALSE(events.empty()) << "no answer to Listen:\n" << read_file(log_);
  EXPECT_TRUE(std::holds_alternative<ListenEvent::Accepted>(events.front().value))
      << std::get<ListenEvent::Failed>(events.front().value).reason;
}

TEST_F(RealUsbmuxd, AnswersOurConnectToAnAbsentDevice) {
  // No device is attached, so usbmuxd reads the request and answers that the device is unknown.
  const int fd = send_request(build_connect(1, kIpadPort, kUsbClientVersion, kUsbProgName));
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ConnectInterpreter interpreter(0);
  std::optional<ConnectOutcome> outcome;
  while (!outcome) {
    const Bytes bytes = read_some(fd);
    if (bytes.empty())
      break;
    outcome = interpreter.push(bytes);
  }
  close(fd);
  ASSERT_TRUE(outcome.has_value()) << "no answer to Connect:\n" << read_file(log_);
  EXPECT_EQ(*outcome,
            (ConnectOutcome{ConnectOutcome::Failed{"usbmuxd Connect failed: BadDevice"}}));
}

}  // namespace
}  // namespace tamrin
