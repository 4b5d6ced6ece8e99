#include "connector/tray/desktop_watch.hpp"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "connector/log.hpp"

namespace tamrin {
namespace {

constexpr std::chrono::milliseconds kWatchPeriod{250};

}  // namespace

std::optional<AwayState> DesktopWatch::update(const DesktopProbeResult& probe, bool asleep) {
  const AwayState state = away_state_from_probe(probe, asleep);
  if (state == last_)
    return std::nullopt;
  last_ = state;
  return state;
}

std::shared_ptr<RepeatingTask> start_desktop_watch(
    asio::any_io_executor executor, std::shared_ptr<Host> host, DesktopProbe& probe,
    std::shared_ptr<const std::atomic<bool>> asleep) {
  auto watch = std::make_shared<DesktopWatch>();
  return RepeatingTask::start(std::move(executor), [host = std::move(host), &probe,
                                                    asleep = std::move(asleep), watch] {
    const std::optional<AwayState> changed = watch->update(probe.probe_desktop(), asleep->load());
    if (changed && *changed != AwayState::Present) {
      log_write(LogLevel::Info, fmt::format("desktop away ({}): links closed until it is back",
                                            debug_text(*changed)));
      host->suspend(*changed);
    } else if (changed) {
      log_write(LogLevel::Info, "desktop back: links open again");
      host->resume();
    }
    return std::chrono::nanoseconds(kWatchPeriod);
  });
}

}  // namespace tamrin
