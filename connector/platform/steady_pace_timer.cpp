#include <utility>

#include "connector/platform/pace_timer.hpp"

namespace tamrin {
namespace {

class SteadyPaceTimer final : public PaceTimer {
 public:
  explicit SteadyPaceTimer(asio::any_io_executor executor) : timer_(std::move(executor)) {}

  void wait(std::chrono::nanoseconds delay, Handler done) override {
    // Setting the expiry cancels the wait armed before.
    timer_.expires_after(delay);
    timer_.async_wait(std::move(done));
  }
  void cancel() override { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

}  // namespace

std::unique_ptr<PaceTimer> make_steady_pace_timer(asio::any_io_executor executor) {
  return std::make_unique<SteadyPaceTimer>(std::move(executor));
}

}  // namespace tamrin
