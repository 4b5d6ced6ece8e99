/*
 * Checks filter_device against a table of devices, giving for each the verdict under a default
 * DeviceFilter and under DeviceFilter{true}. Both filters require the connection type to be
 * exactly "USB": lower case or an absent type gives NotUsb. Only the default filter also requires
 * product 4779, giving NotAnIPad otherwise, even when the product is absent. Verdicts are compared
 * through debug_text, so a failure prints readable names.
 */
#include "core/usb/usbmux/device_filter.hpp"

#include <gtest/gtest.h>

namespace tamrin {
namespace {

TEST(DeviceFilter, UsesOnlyIpadsOnTheCable) {
  const struct {
    const char* what;
    UsbDevice device;
    DeviceVerdict strict;
    DeviceVerdict any_product;
  } cases[] = {
      {"iPad on USB", {1, "USB", 4779, "s"}, DeviceVerdict::Accept, DeviceVerdict::Accept},
      {"iPad over Wi-Fi sync",
       {1, "Network", 4779, "s"},
       DeviceVerdict::NotUsb,
       DeviceVerdict::NotUsb},
      {"no connection type",
       {1, std::nullopt, 4779, "s"},
       DeviceVerdict::NotUsb,
       DeviceVerdict::NotUsb},
      {"connection type in lower case",
       {1, "usb", 4779, "s"},
       DeviceVerdict::NotUsb,
       DeviceVerdict::NotUsb},
      {"another product", {1, "USB", 4776, "s"}, DeviceVerdict::NotAnIPad, DeviceVerdict::Accept},
      {"no product id",
       {1, "USB", std::nullopt, std::nullopt},
       DeviceVerdict::NotAnIPad,
       DeviceVerdict::Accept},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The USB check comes before the product check, so a network device with the right product
    // still reads NotUsb under both filters.
    EXPECT_EQ(debug_text(filter_device(c.device, DeviceFilter{})), debug_text(c.strict));
    EXPECT_EQ(debug_text(filter_device(c.device, DeviceFilter{true})), debug_text(c.any_product));
  }
}

}  // namespace
}  // namespace tamrin
