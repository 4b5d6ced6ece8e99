#include "win/windows_service_advertiser.hpp"

#include "win/dns_service_registration.hpp"

namespace tamrin {

Result<std::unique_ptr<Advertisement>, AdvertiseError> WindowsServiceAdvertiser::advertise(
    std::string_view display_name, std::uint16_t port) {
  auto label = service_instance_label(display_name);
  if (!label.ok())
    return Err{label.error()};
  return register_dns_service(service_instance_name(label.value()), port);
}

}  // namespace tamrin
