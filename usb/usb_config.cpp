#include "usb/usb_config.hpp"

#include <chrono>

namespace tamrin {

std::string display_text(const UsbmuxdAddress& address) {
  if (const auto* path = std::get_if<std::string>(&address.value))
    return *path;
  const auto& endpoint = std::get<asio::ip::tcp::endpoint>(address.value);
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

std::uint64_t steady_clock_ns() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace tamrin
