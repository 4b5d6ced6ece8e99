/*
 * Reads a LinkKey's variant back out and turns it into a hash or into text. Each accessor yields a
 * value only for its own alternative. Both text forms test for Wi-Fi first and hand any other key
 * to the UsbLinkId formatters.
 */
#include "core/receiver/link_key.hpp"

#include <fmt/format.h>

namespace tamrin {

std::optional<std::uint64_t> LinkKey::wifi_connection() const {
  if (const auto* connection = std::get_if<std::uint64_t>(&value_)) {
    return *connection;
  }
  return std::nullopt;
}

std::optional<UsbLinkId> LinkKey::usb_link() const {
  if (const auto* id = std::get_if<UsbLinkId>(&value_)) {
    return *id;
  }
  return std::nullopt;
}

std::size_t LinkKey::hash_value() const noexcept {
  if (const auto* connection = std::get_if<std::uint64_t>(&value_)) {
    return std::hash<std::uint64_t>{}(*connection);
  }
  // Inverted so that USB ids do not line up with small connection numbers.
  return ~std::hash<UsbLinkId>{}(std::get<UsbLinkId>(value_));
}

std::string display_text(const LinkKey& key) {
  if (const auto connection = key.wifi_connection()) {
    return fmt::format("Wi-Fi session {}", *connection);
  }
  // The key must be USB here, because it holds exactly one alternative, so dereferencing
  // usb_link() always finds a value.
  return display_text(*key.usb_link());
}

std::string debug_text(const LinkKey& key) {
  if (const auto connection = key.wifi_connection()) {
    return fmt::format("Wifi({})", *connection);
  }
  return fmt::format("Usb({})", debug_text(*key.usb_link()));
}

}  // namespace tamrin
