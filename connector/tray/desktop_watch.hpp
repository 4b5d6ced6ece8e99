#pragma once

#include <asio.hpp>
#include <atomic>
#include <memory>
#include <optional>

#include "connector/host/host.hpp"
#include "connector/host/repeating_task.hpp"
#include "connector/platform/desktop_probe.hpp"
#include "core/host/away_state.hpp"

namespace tamrin {

// The watch's memory: the state it last reported, present at start, so that a desktop already
// locked at start is reported on the first look.
class DesktopWatch {
 public:
  // The state now when it differs from the one last reported (which it then becomes).
  std::optional<AwayState> update(const DesktopProbeResult& probe, bool asleep);

 private:
  AwayState last_ = AwayState::Present;
};

// Four looks a second, the first at once: a change is logged and the host suspended with the new
// away state, or resumed. `probe` must outlive the task.
std::shared_ptr<RepeatingTask> start_desktop_watch(asio::any_io_executor executor,
                                                   std::shared_ptr<Host> host, DesktopProbe& probe,
                                                   std::shared_ptr<const std::atomic<bool>> asleep);

}  // namespace tamrin
