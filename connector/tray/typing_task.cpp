/*
 * Builds the tray's typing task on the host task helper; the task rests while no text is queued
 * and otherwise asks the desktop probe before each typing step.
 */
#include "connector/tray/typing_task.hpp"

#include <utility>

#include "connector/host/host_tasks.hpp"

namespace tamrin {

// Both fields must match. For example, input_desktop 0 with console_session 0 gives false.
bool desktop_allows_typing(const DesktopProbeResult& probe) {
  return probe.input_desktop == 0 && probe.console_session != 0;
}

std::shared_ptr<RepeatingTask> start_typing_task(asio::any_io_executor executor,
                                                 std::shared_ptr<Host> host, DesktopProbe& probe) {
  // TimerPrecision::Fine asks for a fine timer between steps.
  return start_host_task(
      std::move(executor), std::move(host), HostTask::Typing,
      [&probe](Host& host) {
        // The desktop probe is asked only when there is something to type.
        if (host.rest_if_idle(HostTask::Typing))
          return RepeatingTask::kRest;
        return host.typing_step(desktop_allows_typing(probe.probe_desktop()));
      },
      TimerPrecision::Fine);
}

}  // namespace tamrin
