/*
 * Tests LinkKey: equality and hashing keep Wi-Fi and USB keys apart and compare both fields of a
 * USB id. Each accessor returns nullopt for the other transport, and display and debug texts are
 * checked for each kind.
 */
#include "core/receiver/link_key.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tamrin {
namespace {

TEST(LinkKey, EqualityKeepsTransportsApart) {
  const LinkKey wifi = LinkKey::wifi(1);
  const LinkKey usb = LinkKey::usb({1, 1});
  EXPECT_EQ(wifi, LinkKey::wifi(1));
  EXPECT_NE(wifi, LinkKey::wifi(2));
  EXPECT_NE(wifi, usb);
  EXPECT_NE(usb, LinkKey::usb({1, 2}));
  EXPECT_NE(usb, LinkKey::usb({2, 1}));

  // wifi and LinkKey::wifi(1) are the same key, so four inserts leave three elements.
  const std::unordered_set<LinkKey> keys = {wifi, usb, LinkKey::wifi(1), LinkKey::usb({1, 2})};
  EXPECT_EQ(keys.size(), 3u);
  EXPECT_TRUE(keys.contains(LinkKey::usb({1, 1})));
}

TEST(LinkKey, AccessorsAndTexts) {
  const LinkKey wifi = LinkKey::wifi(7);
  const LinkKey usb = LinkKey::usb({3, 12});
  EXPECT_TRUE(wifi.is_wifi());
  EXPECT_EQ(wifi.wifi_connection(), 7u);
  EXPECT_EQ(wifi.usb_link(), std::nullopt);
  EXPECT_TRUE(usb.is_usb());
  EXPECT_EQ(usb.usb_link(), (UsbLinkId{3, 12}));
  EXPECT_EQ(usb.wifi_connection(), std::nullopt);

  EXPECT_EQ(display_text(wifi), "Wi-Fi session 7");
  EXPECT_EQ(display_text(usb), "USB device 3 #12");
  EXPECT_EQ(debug_text(wifi), "Wifi(7)");
  EXPECT_EQ(debug_text(usb), "Usb(UsbLinkId { device_id: 3, serial: 12 })");
}

}  // namespace
}  // namespace tamrin
