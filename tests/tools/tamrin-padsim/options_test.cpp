/*
 * Checks the simulated iPad's command-line parser. One full run reads every value, with both
 * "--name value" and "--name=value" forms. Shorter runs cover an IPv6 address, a split host and
 * port, --help, and the USB mode that needs no address. A table of bad inputs maps each one to its
 * exact error text. The last test checks that the usage text names every fault flag and every exit
 * status.
 */
#include "tools/tamrin-padsim/options.hpp"

#include <gtest/gtest.h>

namespace tamrin::padsim {
namespace {

// Takes a vector so each test can pass a brace list of arguments.
Result<Options, std::string> parse(std::vector<std::string_view> args) {
  return parse_options(args);
}

TEST(Options, ReadsTheRunFromTheCommandLine) {
  // "--code=..." uses the joined form; every other option here takes its value as the next
  // argument.
  auto options = parse({"--connect",
                        "127.0.0.1:47282",
                        "--code=7K3QZ-M0P9R",
                        "--versions",
                        "2-5",
                        "--draw",
                        "spiral",
                        "--samples",
                        "300",
                        "--rate",
                        "120",
                        "--burst",
                        "49",
                        "--datagram",
                        "v1",
                        "--loss",
                        "0.25",
                        "--seed",
                        "9",
                        "--text",
                        "hi",
                        "--text",
                        "there",
                        "--key",
                        "6:3",
                        "--key",
                        "12",
                        "--no-alpn",
                        "--hold",
                        "1.5"});
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->host, "127.0.0.1");
  EXPECT_EQ(options->port, 47282);
  ASSERT_TRUE(options->code);
  EXPECT_EQ(options->versions, (VersionRange{2, 5}));
  EXPECT_EQ(options->draw, StrokeShape::Spiral);
  EXPECT_EQ(options->samples, 300u);
  EXPECT_EQ(options->rate, 120);
  EXPECT_EQ(options->burst, 49u);
  EXPECT_EQ(options->datagram, DatagramForm::V1);
  EXPECT_EQ(options->shaper.loss, 0.25);
  EXPECT_EQ(options->shaper.seed, 9u);
  EXPECT_EQ(options->texts, (std::vector<std::string>{"hi", "there"}));
  // A key given without ":MODIFIERS", like "12", gets modifier 0.
  EXPECT_EQ(options->keys, (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{6, 3}, {12, 0}}));
  EXPECT_FALSE(options->alpn);
  EXPECT_EQ(options->hold_seconds, 1.5);

  // The brackets around an IPv6 address are stripped, leaving "::1" as the host.
  auto ipv6 = parse({"--connect", "[::1]:9"});
  ASSERT_TRUE(ipv6) << ipv6.error();
  EXPECT_EQ(ipv6->host, "::1");
  auto split = parse({"--host", "10.0.0.2", "--port", "9"});
  ASSERT_TRUE(split) << split.error();
  EXPECT_EQ(split->host, "10.0.0.2");
  // --help parses with no address at all; the -> assumes the parse succeeded.
  EXPECT_TRUE(parse({"--help"})->help);

  // Over USB the connector comes to the iPad: no address is needed.
  auto usb = parse({"--usb", "--usbmuxd-port", "27015", "--cable-pair", "--usb-wait", "5",
                    "--usbmuxd-outage", "1.5,2.5"});
  ASSERT_TRUE(usb) << usb.error();
  EXPECT_TRUE(usb->usb);
  EXPECT_EQ(usb->usbmuxd_port, 27015);
  EXPECT_TRUE(usb->cable_pair);
  EXPECT_EQ(usb->usb_wait_seconds, 5);
  ASSERT_TRUE(usb->usbmuxd_outage);
  EXPECT_EQ(usb->usbmuxd_outage->after_seconds, 1.5);
  EXPECT_EQ(usb->usbmuxd_outage->for_seconds, 2.5);
  EXPECT_FALSE(usb->no_device);
  // --no-device also needs no connector address.
  auto unplugged = parse({"--usb", "--no-device", "--usb-wait", "60"});
  ASSERT_TRUE(unplugged) << unplugged.error();
  EXPECT_TRUE(unplugged->no_device);
}

TEST(Options, BadInputIsAClearError) {
  struct Case {
    std::vector<std::string_view> args;
    std::string error;
  };
  // Each case breaks one rule, and the error must match word for word. The code case differs from
  // the valid example only in its last character, so its check part fails. "5-4" has LOW above
  // HIGH. Port 0 is refused for --connect, but for --usbmuxd-port it means any free port, so only
  // 65536 is out of range there. Options that need --usb, --load or --allow, and groups that
  // exclude each other, each have their own message.
  const Case cases[] = {
      {{}, "the connector's address is missing: --connect ADDR:PORT"},
      {{"--connect", "1.2.3.4:9", "--frobnicate"}, "unknown option '--frobnicate'"},
      {{"--connect"}, "--connect needs a value"},
      {{"--connect", "localhost:9"},
       "--connect: 'localhost:9' is not ADDR:PORT with a numeric address"},
      {{"--connect", "127.0.0.1:0"},
       "--connect: '127.0.0.1:0' is not ADDR:PORT with a port from 1 to 65535"},
      {{"--connect", "127.0.0.1:99999"},
       "--connect: '127.0.0.1:99999' is not ADDR:PORT with a port from 1 to 65535"},
      {{"--connect", "127.0.0.1"}, "--connect: '127.0.0.1' is not ADDR:PORT"},
      {{"--connect", "1.2.3.4:9", "--fingerprint", "00"},
       "--fingerprint: '00' is not 64 hexadecimal digits"},
      {{"--connect", "1.2.3.4:9", "--code", "7K3QZ-M0P9O"},
       "--code: '7K3QZ-M0P9O' is not a pairing code like 7K3QZ-M0P9R"},
      {{"--connect", "1.2.3.4:9", "--offer", "LINTRA-PAIR:"},
       "--offer: 'LINTRA-PAIR:' is not an offer text LINTRA-PAIR:..."},
      {{"--connect", "1.2.3.4:9", "--loss", "1.5"},
       "--loss: '1.5' is not a probability from 0 to 1"},
      {{"--connect", "1.2.3.4:9", "--draw", "square"},
       "--draw: 'square' is not line, circle or spiral"},
      {{"--connect", "1.2.3.4:9", "--versions", "x"},
       "--versions: 'x' is not LOW-HIGH with 1 <= LOW <= HIGH <= 255"},
      {{"--connect", "1.2.3.4:9", "--versions", "5-4"},
       "--versions: '5-4' is not LOW-HIGH with 1 <= LOW <= HIGH <= 255"},
      {{"--connect", "1.2.3.4:9", "--name", "a\nb"},
       "--name: 'a\nb' is not a display name of 1 to 64 bytes without control characters"},
      {{"--connect", "1.2.3.4:9", "--silent=yes"}, "--silent takes no value"},
      {{"--connect", "1.2.3.4:9", "--key", "6:x"}, "--key: '6:x' is not CODE or CODE:MODIFIERS"},
      {{"--connect", "1.2.3.4:9", "--key-type", "dsa"},
       "--key-type: 'dsa' is not p256, p384 or rsa"},
      {{"--connect", "1.2.3.4:9", "--key-type", "rsa", "--identity", "f"},
       "--key-type p384 or rsa makes a key for this run only; drop --identity"},
      {{"--connect", "1.2.3.4:9", "--allow", "--code", "7K3QZ-M0P9R"},
       "--code, --offer and --allow exclude each other"},
      {{"--connect", "1.2.3.4:9", "--hold-modifiers", "32"},
       "--hold-modifiers: '32' is not a modifier mask from 1 to 31"},
      {{"--connect", "1.2.3.4:9", "--malformed"}, "--malformed needs --load N"},
      {{"--connect", "1.2.3.4:9", "--retry-for", "5", "--connections", "2"},
       "--retry-for and --connections exclude each other"},
      {{"--connect", "1.2.3.4:9", "--cable-pair"}, "--cable-pair needs --usb"},
      {{"--usb", "--allow"}, "over USB the pairing is --cable-pair; drop --code, --offer, --allow"},
      {{"--usb", "--connect", "1.2.3.4:9"},
       "--usb reaches the connector through usbmuxd; drop --connect, --host, --port"},
      {{"--usb", "--port", "9"},
       "--usb reaches the connector through usbmuxd; drop --connect, --host, --port"},
      {{"--connect", "1.2.3.4:9", "--host", "1.2.3.5"},
       "--connect ADDR:PORT and --host, --port exclude each other"},
      {{"--usb", "--usbmuxd-port", "65536"},
       "--usbmuxd-port: '65536' is not a TCP port, 0 for any free one"},
      {{"--usb", "--usbmuxd-outage", "2"},
       "--usbmuxd-outage: '2' is not AFTER,FOR in seconds from 0 to 3600"},
      {{"--connect", "1.2.3.4:9", "--usbmuxd-outage", "1,2"}, "--usbmuxd-outage needs --usb"},
      {{"--connect", "1.2.3.4:9", "--dump-usb-secrets", "f"}, "--dump-usb-secrets needs --usb"},
      {{"--connect", "1.2.3.4:9", "--no-device"}, "--no-device needs --usb"},
      {{"--usb", "--no-device", "--cable-pair"},
       "--no-device has no iPad to pair or cut off; drop --cable-pair, --usbmuxd-outage"},
      {{"--usb", "--no-device", "--usbmuxd-outage", "1,2"},
       "--no-device has no iPad to pair or cut off; drop --cable-pair, --usbmuxd-outage"},
      {{"--connect", "1.2.3.4:9", "--show-allow-secrets"}, "--show-allow-secrets needs --allow"},
  };
  // ASSERT_FALSE stops at the first case that wrongly parses and prints the error it should have
  // given.
  for (const Case& test : cases) {
    auto options = parse(test.args);
    ASSERT_FALSE(options) << test.error;
    EXPECT_EQ(options.error(), test.error);
  }
}

// Each fault flag and each exit status line must appear somewhere in the usage text; a missing one
// is printed by name.
TEST(Options, UsageNamesEveryFaultFlagAndExitStatus) {
  const std::string usage = usage_text();
  for (const char* flag :
       {"--no-alpn", "--alpn", "--stall-handshake", "--no-cert", "--second-stream-data",
        "--uni-stream-data", "--open-streams", "--connections", "--hold", "--silent", "--load",
        "--retry-for", "--garbage-udp", "--malformed", "--hold-modifiers"})
    EXPECT_NE(usage.find(flag), std::string::npos) << flag;
  // The statuses appear as their number followed by a word, 0 through 6.
  for (const char* status :
       {"0 success", "1 connection", "2 usage", "3 pairing", "4 closed", "5 Hello", "6 protocol"})
    EXPECT_NE(usage.find(status), std::string::npos) << status;
}

}  // namespace
}  // namespace tamrin::padsim
