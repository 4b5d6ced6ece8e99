// Where the Linux tray looks for usbmuxd, given as libusbmuxd's clients are given it.
#include "posix/usbmuxd_address.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tamrin {
namespace {

TEST(UsbmuxdAddressTest, TextsAsLibusbmuxdTakesThem) {
  struct Case {
    std::string text;
    std::optional<std::string> shown;
  };
  // A "UNIX:" prefix needs an absolute path, and a bracketed IPv6 address is shown without its
  // brackets. The port must be all digits in 1..65535, and host names and bare paths are refused.
  const std::vector<Case> cases = {
      {"UNIX:/run/usbmuxd", "/run/usbmuxd"},
      {"127.0.0.1:27015", "127.0.0.1:27015"},
      {"[::1]:27015", "::1:27015"},
      {"UNIX:relative/path", std::nullopt},
      {"/var/run/usbmuxd", std::nullopt},
      {"127.0.0.1", std::nullopt},
      {"127.0.0.1:0", std::nullopt},
      {"127.0.0.1:70000", std::nullopt},
      {"127.0.0.1:27015x", std::nullopt},
      {"localhost:27015", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<UsbmuxdAddress> address = parse_usbmuxd_address(c.text);
    ASSERT_EQ(address.has_value(), c.shown.has_value());
    if (address) {
      EXPECT_EQ(display_text(*address), *c.shown);
    }
  }
}

// This test changes the process environment and clears USBMUXD_SOCKET_ADDRESS again at the end so
// later tests see it unset.
TEST(UsbmuxdAddressTest, EnvironmentOrDebiansSocket) {
  ::unsetenv("USBMUXD_SOCKET_ADDRESS");
  // With the variable unset, the address falls back to /var/run/usbmuxd.
  EXPECT_EQ(display_text(usbmuxd_address_from_environment().address), "/var/run/usbmuxd");
  ::setenv("USBMUXD_SOCKET_ADDRESS", "127.0.0.1:4242", 1);
  EXPECT_EQ(display_text(usbmuxd_address_from_environment().address), "127.0.0.1:4242");
  // Not understood: the default, with a warning.
  ::setenv("USBMUXD_SOCKET_ADDRESS", "somewhere", 1);
  EXPECT_EQ(display_text(usbmuxd_address_from_environment().address), "/var/run/usbmuxd");
  ::unsetenv("USBMUXD_SOCKET_ADDRESS");
}

}  // namespace
}  // namespace tamrin
