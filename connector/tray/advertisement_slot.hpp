#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "connector/platform/service_advertiser.hpp"
#include "connector/tray/advertisement_schedule.hpp"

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

// The tray's advertisement, kept up on a thread of its own, because registering may block for
// seconds: tried at once, tried again after a failure as the schedule says, and made anew after
// a resume or an address change. Each attempt is logged ("advertised ..." or "Bonjour
// advertisement failed: ..."). Destroying it stops the thread, then withdraws the registration.
class AdvertisementKeeper {
 public:
  // `advertiser` must outlive the keeper.
  AdvertisementKeeper(ServiceAdvertiser& advertiser, std::string display_name, std::uint16_t port,
                      AdvertisementTiming timing = {},
                      std::function<std::uint64_t()> clock = nullptr);
  ~AdvertisementKeeper();
  AdvertisementKeeper(const AdvertisementKeeper&) = delete;
  AdvertisementKeeper& operator=(const AdvertisementKeeper&) = delete;

  // The computer resumed or its network addresses changed. Callable from any thread; returns at
  // once.
  void network_changed();

 private:
  void run(std::stop_token stop);
  void attempt();

  ServiceAdvertiser& advertiser_;
  const std::string display_name_;
  const std::uint16_t port_;
  const std::function<std::uint64_t()> clock_;
  AdvertisementSlot slot_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  AdvertisementSchedule schedule_;
  bool network_changed_ = false;
  // Last, so that it stops before the rest goes.
  std::jthread thread_;
};

}  // namespace tamrin
