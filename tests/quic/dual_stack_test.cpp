// The tray's listener on a system whose IPv6 sockets take no IPv4 unless told to, as Windows'
// sockets do: in a network namespace of its own with net.ipv6.bindv6only set. Needs root (CI
// runs as root); without it the test fails.

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/support/padsim_link.hpp"

namespace tamrin::test {
namespace {

// Moves this process (and the programs it starts) into a network namespace of its own, with
// loopback up and bindv6only set. Empty on success, else why it could not.
std::string enter_ipv6_only_namespace() {
  if (::unshare(CLONE_NEWNET) != 0) {
    return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno) + " (run as root)";
  }
  // Read through /proc by this thread, so it is the new namespace's setting.
  std::ofstream("/proc/sys/net/ipv6/bindv6only") << "1\n";
  if (std::ifstream("/proc/sys/net/ipv6/bindv6only").get() != '1') {
    return "cannot set net.ipv6.bindv6only in the namespace";
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  const std::string error = std::strerror(errno);
  if (fd >= 0) {
    ::close(fd);
  }
  return up ? std::string() : "cannot bring loopback up: " + error;
}

TEST_F(PadsimLink, TheTrayListenerAnswersIpv4WhereIpv6SocketsAreIpv6Only) {
  const std::string failed = enter_ipv6_only_namespace();
  ASSERT_TRUE(failed.empty()) << failed;
  const auto ipad = ipad_key("dual-stack");
  start({ipad.second}, Listening::EveryAddress);
  EXPECT_TRUE(listener->local_address()->address().is_v6());
  for (const char* client : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(client);
    connect_host = client;
    const auto run = run_pad(ipad.first, {"--draw", "line", "--samples", "20"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(has_line(run.out, "hello-ack result=0 Accepted")) << run.out;
  }
}

}  // namespace
}  // namespace tamrin::test
