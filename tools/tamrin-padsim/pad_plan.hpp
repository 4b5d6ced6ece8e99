#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "core/bytes.hpp"
#include "core/frames/pen_sample.hpp"
#include "tools/tamrin-padsim/front_app_encoding.hpp"
#include "tools/tamrin-padsim/options.hpp"

namespace tamrin::padsim {

// What a transport offers the plan once its link is established.
class PlanPort {
 public:
  virtual ~PlanPort() = default;

  // A front-app frame, in the record the link carries commands in.
  virtual void send_frame(const Bytes& frame) = 0;
  // Before the first sample of the drawing, for a transport that keeps state per drawing.
  virtual void begin_drawing() {}
  // The drawing's sample at `index` (from 0).
  virtual void send_pen_sample(std::size_t index, const PenSample& sample) = 0;
  // After the last of `samples`: says what went out.
  virtual void end_drawing(std::size_t samples) = 0;
  // The plan is over: the iPad ends the link from its side.
  virtual void finish() = 0;
};

// The actions the options list, run in order over any transport once its link is established:
// display, pen, scroll, text and key frames, the hold and the linger, then the port's finish.
// Each step goes through the I/O context, so that what the step before queued goes out first.
// The plan's one timer also serves the transport's own waits.
class PadPlan {
 public:
  // A step ends by calling next(), at once or when its work is done.
  using Step = std::function<void()>;
  // Steps only one transport takes, around the shared actions.
  struct TransportSteps {
    std::vector<Step> before_actions;
    std::vector<Step> after_actions;
  };

  PadPlan(asio::io_context& io, const Options& options, PlanPort& port);

  void start(TransportSteps steps);
  void next();
  // `then` runs after `delay` (or at `due`) unless the plan stopped first; a new wait replaces
  // the one pending.
  void after(std::chrono::nanoseconds delay, std::function<void()> then);
  void at(std::chrono::steady_clock::time_point due, std::function<void()> then);
  // The link has ended: no step or wait runs any more.
  void stop();

 private:
  void draw_sample(std::size_t index);
  void scroll_step(std::vector<ScrollStep> steps, std::size_t index);

  asio::io_context& io_;
  const Options& options_;
  PlanPort& port_;
  asio::steady_timer timer_;
  std::deque<Step> steps_;
  bool stopped_ = false;
  std::vector<PenSample> samples_;
  std::chrono::steady_clock::time_point pen_start_;
  std::uint16_t next_chunk_ = 1;
};

}  // namespace tamrin::padsim
