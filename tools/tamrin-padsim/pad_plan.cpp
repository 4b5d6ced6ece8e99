/*
 * Builds the plan as a queue of steps and runs them one at a time through the I/O context. start()
 * fills the queue with the transport's leading steps, one step per enabled option, the transport's
 * trailing steps, the hold and the linger, then starts the first step. A step ends by calling
 * next(), either at once or from a timer callback, so two steps never run at the same time.
 * Drawing, scrolling and the waits all share the single timer. stop() sets a flag that every
 * posted step and every timer callback checks before it runs.
 */
#include "tools/tamrin-padsim/pad_plan.hpp"

#include <utility>

#include "tools/tamrin-padsim/stroke.hpp"

namespace tamrin::padsim {
namespace {

using namespace std::chrono_literals;

// The gap between the frames of one scroll gesture: each frame is sent, and the next one follows
// this long after it.
constexpr auto kScrollStepInterval = 10ms;
// Held modifiers are pressed again this often (in samples), so the connector sees a key event
// well within its 350 ms input timeout and keeps them held while the pen draws.
constexpr std::size_t kModifierEvery = 20;

// Turns fractional seconds into nanoseconds: a hold of 1.5 becomes 1'500'000'000 ns.
std::chrono::nanoseconds seconds(double value) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(value));
}

}  // namespace

PadPlan::PadPlan(asio::io_context& io, const Options& options, PlanPort& port)
    : io_(io), options_(options), port_(port), timer_(io) {}

void PadPlan::start(TransportSteps steps) {
  for (Step& step : steps.before_actions)
    steps_.push_back(std::move(step));
  // The frame is built when the step runs, not when the plan is made, so text chunk numbers follow
  // the order the frames are sent in.
  const auto frame_step = [this](std::function<Bytes()> frame) {
    steps_.push_back([this, frame = std::move(frame)] {
      port_.send_frame(frame());
      next();
    });
  };
  if (options_.geometry)
    frame_step([] { return display_geometry_frame({}); });
  if (options_.display_watch)
    frame_step([] { return display_watch_frame(true); });
  if (options_.away_watch)
    frame_step([] { return away_watch_frame(); });
  if (options_.draw)
    steps_.push_back([this] {
      // Sequence numbers continue from one stroke into the next: if the first stroke has 30
      // samples, the second stroke starts at 31.
      std::uint32_t number = 1;
      for (std::uint32_t i = 0; i < options_.strokes; ++i) {
        auto stroke = make_stroke({*options_.draw, options_.samples, i, number});
        number += static_cast<std::uint32_t>(stroke.size());
        samples_.insert(samples_.end(), stroke.begin(), stroke.end());
      }
      port_.begin_drawing();
      pen_start_ = std::chrono::steady_clock::now();
      draw_sample(0);
    });
  if (options_.scroll)
    steps_.push_back([this] { scroll_step(make_scroll_gesture({}), 0); });
  for (const std::string& text : options_.texts)
    frame_step([this, &text] { return text_frame(text, next_chunk_++, options_.enter); });
  for (const auto& key : options_.keys)
    frame_step([key] { return key_press_frame(key.first, key.second); });
  if (options_.undo)
    frame_step([] { return key_press_frame(kUndoKeyCode, kUndoModifiers); });
  for (Step& step : steps.after_actions)
    steps_.push_back(std::move(step));
  if (options_.hold_seconds > 0)
    steps_.push_back([this] { after(seconds(options_.hold_seconds), [this] { next(); }); });
  steps_.push_back(
      [this] { after(std::chrono::milliseconds(options_.linger_ms), [this] { port_.finish(); }); });
  next();
}

void PadPlan::next() {
  // An empty queue or a stopped plan runs nothing more.
  if (stopped_ || steps_.empty())
    return;
  auto step = std::move(steps_.front());
  steps_.pop_front();
  // Posting the step, rather than calling it, lets what the step before queued go out first. The
  // flag is checked again because stop() can come between the post and the run.
  asio::post(io_, [this, step = std::move(step)] {
    if (!stopped_)
      step();
  });
}

void PadPlan::after(std::chrono::nanoseconds delay, std::function<void()> then) {
  at(std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay),
     std::move(then));
}

void PadPlan::at(std::chrono::steady_clock::time_point due, std::function<void()> then) {
  // Setting a new expiry cancels any pending wait. The cancelled handler gets an error and does
  // nothing, which is how a new wait replaces the one pending.
  timer_.expires_at(due);
  timer_.async_wait([this, then = std::move(then)](const asio::error_code& error) {
    if (!error && !stopped_)
      then();
  });
}

void PadPlan::stop() {
  stopped_ = true;
  timer_.cancel();
}

void PadPlan::draw_sample(std::size_t index) {
  // Past the last sample, the port hears the sample count and the plan moves on.
  if (index == samples_.size()) {
    port_.end_drawing(samples_.size());
    next();
    return;
  }
  const PenSample& sample = samples_[index];
  // Held modifiers are pressed again on contact samples at index 1, 21, 41 and so on.
  if (options_.hold_modifiers && sample.phase == PenPhase::Contact && index % kModifierEvery == 1)
    port_.send_frame(modifier_change_frame(*options_.hold_modifiers, true));
  port_.send_pen_sample(index, sample);
  // Within a burst, samples go out back to back. After a burst's last sample, the next sample
  // waits for its slot, counted from pen_start_, so delays do not add up. At rate 100 with burst
  // 4, samples 0 to 3 go out at once and sample 4 goes at pen_start_ + 40 ms.
  if ((index + 1) % options_.burst != 0) {
    draw_sample(index + 1);
    return;
  }
  const auto period = std::chrono::duration<double>(1.0 / options_.rate);
  at(pen_start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      period * static_cast<double>(index + 1)),
     [this, index] { draw_sample(index + 1); });
}

void PadPlan::scroll_step(std::vector<ScrollStep> steps, std::size_t index) {
  if (index == steps.size()) {
    next();
    return;
  }
  port_.send_frame(scroll_step_frame(steps[index]));
  // The gesture's steps move into each callback, which keeps them alive until the last frame has
  // been sent.
  after(kScrollStepInterval, [this, steps = std::move(steps), index]() mutable {
    scroll_step(std::move(steps), index + 1);
  });
}

}  // namespace tamrin::padsim
