#pragma once

#include "connector/platform/service_advertiser.hpp"

namespace tamrin {

// Advertises the connector through the Windows DNS client's own DNS-SD registration.
class WindowsServiceAdvertiser final : public ServiceAdvertiser {
 public:
  Result<std::unique_ptr<Advertisement>, AdvertiseError> advertise(std::string_view display_name,
                                                                   std::uint16_t port) override;
};

}  // namespace tamrin
