#pragma once

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "connector/platform/pace_timer.hpp"

namespace tamrin {

// A task that runs one step on an executor again and again; each step says how long to wait
// before the next one, or that it rests until woken. The host tick (100 ms while there is work)
// and the momentum-scroll ticker (a delay that depends on the scroll state) both run this way,
// and the host itself stays free of Asio. A step that throws is logged as a warning and tried
// again 100 ms later.
class RepeatingTask : public std::enable_shared_from_this<RepeatingTask> {
 public:
  using Step = std::function<std::chrono::nanoseconds()>;
  // A step's answer when it has nothing to do: no timer is kept armed, so an idle program does
  // not wake, and the next step runs when wake() is called.
  static constexpr std::chrono::nanoseconds kRest = std::chrono::nanoseconds::max();

  // The first step runs as soon as the executor gets to it. Fine: the waits pace something the
  // user sees, and must end close to when asked.
  static std::shared_ptr<RepeatingTask> start(asio::any_io_executor executor, Step step,
                                              TimerPrecision precision = TimerPrecision::Ordinary);
  // The same with the timer `make_timer` makes on the task's strand. A timer whose wait fails is
  // logged and replaced by the ordinary one, so that the task never stops for it.
  using TimerMaker = std::function<std::unique_ptr<PaceTimer>(asio::any_io_executor)>;
  static std::shared_ptr<RepeatingTask> start(asio::any_io_executor executor, Step step,
                                              const TimerMaker& make_timer);

  // No step starts after this returns; a step already running finishes. Callable from any
  // thread.
  void stop();
  // Runs a step at once if the task rests; otherwise nothing changes. Callable from any thread.
  // A wake that comes while a step runs is not lost: it runs on the task's strand after that
  // step, and finds it resting if the step found nothing to do.
  void wake();

 private:
  RepeatingTask(asio::any_io_executor executor, Step step, const TimerMaker& make_timer);
  void run_step();
  void replace_failed_timer(const asio::error_code& error);
  // The step's delay, or a retry delay when the step threw; never throws itself.
  std::chrono::nanoseconds run_step_safely();

  // The timer is touched only on the strand.
  asio::strand<asio::any_io_executor> strand_;
  std::unique_ptr<PaceTimer> timer_;
  Step step_;
  std::atomic<bool> stopped_{false};
  // Touched only on the strand.
  bool resting_ = false;
};

}  // namespace tamrin
