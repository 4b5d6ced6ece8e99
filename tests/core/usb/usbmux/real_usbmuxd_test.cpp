// Debian's usbmuxd, started here with no device attached, answers what we send.
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "core/usb/usbmux/connect_interpreter.hpp"
#include "core/usb/usbmux/listen_interpreter.hpp"
#include "core/usb/usbmux/usbmux_request.hpp"
#include "tests/support/usbmuxd_daemon.hpp"

namespace tamrin {
namespace {

// A connected stream socket to usbmuxd, or -1.
int connect_to_usbmuxd() {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, kUsbmuxdSocketPath, sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class RealUsbmuxd : public ::testing::Test {
 protected:
  void SetUp() override { daemon_.emplace(); }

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

  std::optional<UsbmuxdDaemon> daemon_;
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
  ASSERT_FALSE(events.empty()) << "no answer to Listen:\n" << daemon_->log();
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
  ASSERT_TRUE(outcome.has_value()) << "no answer to Connect:\n" << daemon_->log();
  EXPECT_EQ(*outcome,
            (ConnectOutcome{ConnectOutcome::Failed{"usbmuxd Connect failed: BadDevice"}}));
}

}  // namespace
}  // namespace tamrin
