#include "core/usb/usbmux/usbmux_request.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/usb/usbmux/plist_writer.hpp"
#include "core/wire/wire_reader.hpp"

namespace tamrin {
namespace {

struct Split {
  std::uint32_t length, version, type, tag;
  std::string body;
};

Split split(const Bytes& message) {
  WireReader reader(message);
  Split out{*reader.read_u32(), *reader.read_u32(), *reader.read_u32(), *reader.read_u32(), {}};
  out.body.assign(message.begin() + 16, message.end());
  return out;
}

TEST(UsbmuxRequest, ListenCarriesItsThreeEntriesWithTag1) {
  const Split listen = split(build_listen(kUsbClientVersion, kUsbProgName));
  EXPECT_EQ(listen.length, listen.body.size() + 16);
  EXPECT_EQ(listen.version, 1u);
  EXPECT_EQ(listen.type, 8u);
  EXPECT_EQ(listen.tag, 1u);
  EXPECT_EQ(listen.body, std::string(kPlistPrologue) +
                             "\t<key>ClientVersionString</key>\n"
                             "\t<string>lintra-usb-1</string>\n"
                             "\t<key>MessageType</key>\n"
                             "\t<string>Listen</string>\n"
                             "\t<key>ProgName</key>\n"
                             "\t<string>Tamrin</string>\n"
                             "</dict>\n</plist>\n");
}

TEST(UsbmuxRequest, ConnectSendsThePortByteSwapped) {
  const Split connect = split(build_connect(7, kIpadPort, "v<1>", "P&Q"));
  EXPECT_EQ(connect.length, connect.body.size() + 16);
  EXPECT_EQ(connect.tag, 2u);
  EXPECT_EQ(connect.body, std::string(kPlistPrologue) +
                              "\t<key>ClientVersionString</key>\n"
                              "\t<string>v&lt;1&gt;</string>\n"
                              "\t<key>DeviceID</key>\n"
                              "\t<integer>7</integer>\n"
                              "\t<key>MessageType</key>\n"
                              "\t<string>Connect</string>\n"
                              "\t<key>PortNumber</key>\n"
                              "\t<integer>45496</integer>\n"
                              "\t<key>ProgName</key>\n"
                              "\t<string>P&amp;Q</string>\n"
                              "</dict>\n</plist>\n");
  const struct {
    std::uint16_t port;
    const char* sent;
  } ports[] = {{47281, "45496"}, {1, "256"}, {0x1234, "13330"}, {0xFFFF, "65535"}};
  for (const auto& p : ports) {
    EXPECT_NE(split(build_connect(1, p.port, "", ""))
                  .body.find("<integer>" + std::string(p.sent) + "</integer>"),
              std::string::npos)
        << p.port;
  }
}

}  // namespace
}  // namespace tamrin
