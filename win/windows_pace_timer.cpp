#include "win/windows_pace_timer.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tamrin {
namespace {

// CreateWaitableTimerExW's flag for a high-resolution timer, for waits that must end within a
// millisecond or so of when asked; Windows 10 1803 and later know it, older systems refuse it.
// Older headers may lack its name.
constexpr DWORD kHighResolution = 0x00000002;

class HighResolutionPaceTimer final : public PaceTimer {
 public:
  HighResolutionPaceTimer(asio::any_io_executor executor, HANDLE timer)
      : handle_(std::move(executor), timer) {}
  ~HighResolutionPaceTimer() override { CancelWaitableTimer(handle_.native_handle()); }

  void wait(std::chrono::nanoseconds delay, Handler done) override {
    handle_.cancel();
    // SetWaitableTimer: a negative due time is relative, in 100-nanosecond intervals; a timer
    // already active is stopped and set again.
    LARGE_INTEGER due;
    due.QuadPart = -std::max<std::int64_t>(1, delay.count() / 100);
    if (!SetWaitableTimer(handle_.native_handle(), &due, 0, nullptr, nullptr, FALSE)) {
      const asio::error_code error(static_cast<int>(GetLastError()), asio::system_category());
      asio::post(handle_.get_executor(), [done = std::move(done), error] { done(error); });
      return;
    }
    handle_.async_wait(std::move(done));
  }

  void cancel() override {
    CancelWaitableTimer(handle_.native_handle());
    handle_.cancel();
  }

 private:
  // Owns the timer's handle and closes it.
  asio::windows::object_handle handle_;
};

}  // namespace

std::unique_ptr<PaceTimer> make_high_resolution_pace_timer(asio::any_io_executor executor) {
  // An unnamed, auto-reset timer: a wait that ends takes the signal with it.
  HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, kHighResolution, TIMER_ALL_ACCESS);
  if (timer == nullptr)
    return nullptr;
  return std::make_unique<HighResolutionPaceTimer>(std::move(executor), timer);
}

std::unique_ptr<PaceTimer> make_pace_timer(asio::any_io_executor executor,
                                           TimerPrecision precision) {
  if (precision == TimerPrecision::Fine) {
    if (std::unique_ptr<PaceTimer> fine = make_high_resolution_pace_timer(executor))
      return fine;
  }
  return make_steady_pace_timer(std::move(executor));
}

}  // namespace tamrin
