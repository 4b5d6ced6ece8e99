#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core/receiver/usb_link_id.hpp"

namespace tamrin {

// Names one link: a Wi-Fi connection number (from 1, never reused) or a USB link id. A Wi-Fi key
// never equals a USB key.
class LinkKey {
 public:
  static constexpr LinkKey wifi(std::uint64_t connection) { return LinkKey(connection); }
  static constexpr LinkKey usb(UsbLinkId id) { return LinkKey(id); }

  constexpr bool is_wifi() const { return value_.index() == 0; }
  constexpr bool is_usb() const { return value_.index() == 1; }
  std::optional<std::uint64_t> wifi_connection() const;
  std::optional<UsbLinkId> usb_link() const;

  std::size_t hash_value() const noexcept;

  friend bool operator==(const LinkKey&, const LinkKey&) = default;

 private:
  constexpr explicit LinkKey(std::uint64_t connection) : value_(connection) {}
  constexpr explicit LinkKey(UsbLinkId id) : value_(id) {}

  std::variant<std::uint64_t, UsbLinkId> value_;
};

// "Wi-Fi session 7" or "USB device 3 #12", as log lines show it.
std::string display_text(const LinkKey& key);
// "Wifi(7)" or "Usb(UsbLinkId { device_id: 3, serial: 12 })".
std::string debug_text(const LinkKey& key);

}  // namespace tamrin

template <>
struct std::hash<tamrin::LinkKey> {
  std::size_t operator()(const tamrin::LinkKey& key) const noexcept { return key.hash_value(); }
};
