/*
 * A plain typing task: on each repeat it probes the desktop and lets the host take one typing
 * step, without resting while idle.
 */
#include "connector/typing_task.hpp"

#include <utility>

namespace tamrin {

bool desktop_allows_typing(const DesktopProbeResult& probe) {
  return probe.input_desktop == 0 && probe.console_session != 0;
}

std::shared_ptr<RepeatingTask> start_typing_task(asio::any_io_executor executor,
                                                 std::shared_ptr<Host> host, DesktopProbe& probe) {
  // probe is captured by reference, so it must outlive the task.
  return RepeatingTask::start(std::move(executor), [host = std::move(host), &probe] {
    return host->typing_step(desktop_allows_typing(probe.probe_desktop()));
  });
}

}  // namespace tamrin
