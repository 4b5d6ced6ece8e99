#include "connector/advertisement_slot.hpp"

#include <fmt/format.h>

#include <utility>

#include "connector/log.hpp"

namespace tamrin {

void AdvertisementSlot::put(std::unique_ptr<Advertisement> advertisement) {
  std::unique_ptr<Advertisement> old;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(advertisement_, std::move(advertisement));
  }
  // Withdrawing may wait on the name service; not under the lock.
  old.reset();
}

void AdvertisementSlot::clear() {
  put(nullptr);
}

std::jthread advertise_in_background(ServiceAdvertiser& advertiser, std::string display_name,
                                     std::uint16_t port, std::shared_ptr<AdvertisementSlot> slot) {
  return std::jthread([&advertiser, name = std::move(display_name), port, slot = std::move(slot)] {
    auto advertised = advertiser.advertise(name, port);
    if (!advertised) {
      log_write(LogLevel::Warning,
                fmt::format("Bonjour advertisement failed: {}", debug_text(advertised.error())));
      return;
    }
    log_write(LogLevel::Info, fmt::format("advertised {}", (*advertised)->instance_name()));
    slot->put(std::move(advertised).value());
  });
}

}  // namespace tamrin
