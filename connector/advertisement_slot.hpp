#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "connector/platform/service_advertiser.hpp"

namespace tamrin {

// The tray's one registration. Putting a new one in withdraws the old; so does clearing.
class AdvertisementSlot {
 public:
  void put(std::unique_ptr<Advertisement> advertisement);
  void clear();

 private:
  std::mutex mutex_;
  std::unique_ptr<Advertisement> advertisement_;
};

// Advertises on a thread of its own, because registering may block for seconds, and logs the
// outcome ("advertised ..." or "Bonjour advertisement failed: ..."). The advertiser and the slot
// must outlive the returned thread, which the caller joins before withdrawing.
std::jthread advertise_in_background(ServiceAdvertiser& advertiser, std::string display_name,
                                     std::uint16_t port, std::shared_ptr<AdvertisementSlot> slot);

}  // namespace tamrin
