#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "core/usb/link/usb_event.hpp"

namespace tamrin {

// Collects what a USB link manager reports, for tests on other threads.
class UsbEventLog {
 public:
  void add(const UsbEvent& event) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    }
    changed_.notify_all();
  }

  std::vector<UsbEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Waits until `ready` holds for the events so far; false after `patience`.
  bool wait_for(const std::function<bool(const std::vector<UsbEvent>&)>& ready,
                std::chrono::milliseconds patience = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return ready(events_); });
  }

  // Waits for an event equal to `event`.
  bool wait_for(const UsbEvent& event) {
    return wait_for([&](const std::vector<UsbEvent>& events) {
      for (const UsbEvent& e : events)
        if (e == event)
          return true;
      return false;
    });
  }

  // Waits for the n-th (from 1) event of kind T and gives it.
  template <class T>
  std::optional<T> wait_for_nth(std::size_t n) {
    std::optional<T> found;
    wait_for([&](const std::vector<UsbEvent>& events) {
      std::size_t seen = 0;
      for (const UsbEvent& e : events)
        if (const auto* t = std::get_if<T>(&e.value); t != nullptr && ++seen == n) {
          found = *t;
          return true;
        }
      return false;
    });
    return found;
  }

  template <class T>
  std::size_t count() {
    std::lock_guard lock(mutex_);
    std::size_t seen = 0;
    for (const UsbEvent& e : events_)
      seen += std::holds_alternative<T>(e.value) ? 1 : 0;
    return seen;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<UsbEvent> events_;
};

}  // namespace tamrin
