#include "posix/usbmuxd_address.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace tamrin {

std::optional<UsbmuxdAddress> parse_usbmuxd_address(std::string_view text) {
  constexpr std::string_view kUnix = "UNIX:";
  if (text.starts_with(kUnix)) {
    const std::string_view path = text.substr(kUnix.size());
    if (!path.starts_with('/'))
      return std::nullopt;
    return UsbmuxdAddress{std::string(path)};
  }
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos)
    return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  std::uint16_t port = 0;
  const auto parsed = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (parsed.ec != std::errc() || parsed.ptr != port_text.data() + port_text.size() || port == 0)
    return std::nullopt;
  asio::error_code error;
  const asio::ip::address address = asio::ip::make_address(std::string(host), error);
  if (error)
    return std::nullopt;
  return UsbmuxdAddress{asio::ip::tcp::endpoint(address, port)};
}

UsbmuxdChoice usbmuxd_address_from_environment() {
  const UsbmuxdAddress debian{std::string(kDebianUsbmuxdSocket)};
  const char* text = std::getenv("USBMUXD_SOCKET_ADDRESS");
  if (text == nullptr || *text == '\0')
    return {debian, std::nullopt};
  if (std::optional<UsbmuxdAddress> address = parse_usbmuxd_address(text))
    return {*address, std::nullopt};
  return {debian, fmt::format("USBMUXD_SOCKET_ADDRESS not understood: {}; using {}", text,
                              kDebianUsbmuxdSocket)};
}

}  // namespace tamrin
