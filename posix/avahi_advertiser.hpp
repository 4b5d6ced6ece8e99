#pragma once

#include "connector/platform/service_advertiser.hpp"

namespace tamrin {

// DNS-SD through the Avahi daemon: the service is registered with the daemon, which answers the
// multicast queries for as long as the registration lives. Avahi's error codes are negative; a
// Status carries the code with its sign turned.
class AvahiAdvertiser final : public ServiceAdvertiser {
 public:
  Result<std::unique_ptr<Advertisement>, AdvertiseError> advertise(std::string_view display_name,
                                                                   std::uint16_t port) override;
};

}  // namespace tamrin
