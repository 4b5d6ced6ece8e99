#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "connector/host/host.hpp"
#include "connector/host/host_notes.hpp"
#include "core/link/link_port.hpp"
#include "core/usb/link/usb_command.hpp"
#include "core/wire/results.hpp"

namespace tamrin {

// Release reasons of closed links.
inline constexpr std::string_view kWifiSessionClosed = "Wi-Fi session closed";
inline constexpr std::string_view kUsbLinkClosed = "USB link closed";

// A Wi-Fi session the host ends with a Goodbye.
struct WifiClose {
  std::uint64_t connection = 0;
  GoodbyeReason reason = GoodbyeReason::Replaced;
};

// What one locked step leaves for after the lock: answers and closes for the links, log lines,
// and whether the tray is to be woken. Its commands for the USB link manager leave before the
// lock does.
struct Host::Step {
  HostNotes notes;
  std::vector<WifiClose> closes;
  // In the order the iPads must see them: a link's records are sealed in sequence.
  std::vector<UsbCommand> usb_commands;
  bool wake = false;
  // Taken under the lock, and only when there is something to hand them.
  std::shared_ptr<LinkSender> links;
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
    // Answers to cable links leave sealed, in the order they were made. Queued before the lock
    // goes: a record another worker seals next for the same link queues after these.
    seal_usb_answers(step);
    queue_usb_commands(step);
    if (!step.notes.answers.empty() || !step.closes.empty())
      step.links = links_;
    if (step.wake)
      step.wake_call = wake_;
    wake_rested_tasks(step);
  }
  finish(step);
}

}  // namespace tamrin
