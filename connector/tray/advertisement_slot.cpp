#include "connector/tray/advertisement_slot.hpp"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "connector/host_clock.hpp"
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

AdvertisementKeeper::AdvertisementKeeper(ServiceAdvertiser& advertiser, std::string display_name,
                                         std::uint16_t port, AdvertisementTiming timing,
                                         std::function<std::uint64_t()> clock)
    : advertiser_(advertiser),
      display_name_(std::move(display_name)),
      port_(port),
      clock_(clock ? std::move(clock) : std::function<std::uint64_t()>(host_clock_now)),
      schedule_(clock_(), timing),
      thread_([this](std::stop_token stop) { run(std::move(stop)); }) {}

AdvertisementKeeper::~AdvertisementKeeper() {
  thread_.request_stop();
  if (thread_.joinable())
    thread_.join();
  slot_.clear();
}

void AdvertisementKeeper::network_changed() {
  {
    std::lock_guard lock(mutex_);
    network_changed_ = true;
  }
  wake_.notify_all();
}

void AdvertisementKeeper::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (std::exchange(network_changed_, false))
      schedule_.network_changed(clock_());
    const std::optional<std::uint64_t> due = schedule_.next_attempt();
    const std::uint64_t now = clock_();
    if (due && *due <= now) {
      lock.unlock();
      attempt();
      lock.lock();
      continue;
    }
    const auto woken = [this] { return network_changed_; };
    if (due)
      wake_.wait_for(lock, stop, std::chrono::nanoseconds(*due - now), woken);
    else
      wake_.wait(lock, stop, woken);
  }
}

void AdvertisementKeeper::attempt() {
  // The old registration goes first: the new one takes the same instance name.
  slot_.clear();
  auto advertised = advertiser_.advertise(display_name_, port_);
  std::optional<AdvertiseError> error;
  if (advertised) {
    log_write(LogLevel::Info, fmt::format("advertised {}", (*advertised)->instance_name()));
    slot_.put(std::move(advertised).value());
  } else {
    error = advertised.error();
    log_write(LogLevel::Warning,
              fmt::format("Bonjour advertisement failed: {}", debug_text(*error)));
  }
  std::lock_guard lock(mutex_);
  schedule_.attempted(clock_(), error);
}

}  // namespace tamrin
