#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "connector/host/host.hpp"
#include "core/host/host_notes.hpp"
#include "core/link/link_port.hpp"
#include "core/wire/results.hpp"

namespace tamrin {

// Release reasons of closed links.
inline constexpr std::string_view kWifiSessionClosed = "Wi-Fi session closed";
inline constexpr std::string_view kUsbLinkClosed = "USB link closed";

// A link the host ends: a Wi-Fi session with a Goodbye of that reason, a cable link with the
// manager's close.
struct LinkClose {
  LinkKey link;
  GoodbyeReason reason = GoodbyeReason::Replaced;
};

// What one locked step leaves for after the lock: answers and closes for the links, log lines,
// and whether the tray is to be woken.
struct Host::Step {
  HostNotes notes;
  std::vector<LinkClose> closes;
  bool wake = false;
  // Taken under the lock, and only when there is something to hand them.
  std::shared_ptr<LinkSender> links;
  std::shared_ptr<LinkSender> cable_links;
  // The computer is back: the cable links' manager tries usbmuxd again.
  bool try_again = false;
  std::function<void()> wake_call;
  // Of the host's tasks that rested and have work now.
  std::vector<std::function<void()>> task_wakes;
};

template <typename Body>
void Host::run(Body&& body) {
  Step step;
  {
    std::lock_guard lock(mutex_);
    body(step);
    if (!step.notes.answers.empty() || !step.closes.empty() || step.try_again) {
      step.links = links_;
      step.cable_links = cable_links_;
    }
    if (step.wake)
      step.wake_call = wake_;
    wake_rested_tasks(step);
  }
  finish(step);
}

}  // namespace tamrin
