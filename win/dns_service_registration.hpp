#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "connector/platform/service_advertiser.hpp"
#include "core/result.hpp"

namespace tamrin {

// Registers the DNS-SD instance `instance_name` ("Studio PC._lintra._udp.local") for this
// computer's host name and `port` with the Windows DNS client, which answers multicast queries
// for as long as the returned registration lives. Blocks for up to 5 s waiting for the client's
// answer. The DNS-SD functions are looked up at run time: Windows has them from 10 1809 on, Wine
// not at all; where they are missing the answer is Status(127), ERROR_PROC_NOT_FOUND.
Result<std::unique_ptr<Advertisement>, AdvertiseError> register_dns_service(
    const std::string& instance_name, std::uint16_t port);

}  // namespace tamrin
