#include <gtest/gtest.h>

#include <sstream>

#include "connector/headless/counting_sinks.hpp"
#include "core/frames/front_app_frame.hpp"
#include "tests/connector/host/host_fixture.hpp"

namespace tamrin::test {
namespace {

// The headless host: counting sinks behind the real frame handling, routing and mapping, with
// fake links in front.
class EndToEndTest : public ::testing::Test {
 protected:
  EndToEndTest() {
    host_ = std::make_unique<Host>(HostConfig{}, std::make_unique<CountingSinks>(out_, totals_),
                                   [this] { return now_; });
    host_->attach_links(links_);
    log_init(std::nullopt);
  }

  void advance_ms(std::uint64_t ms) { now_ += ms * 1'000'000; }
  void frame(std::uint64_t connection, const Bytes& bytes) {
    host_->on_control_frame(LinkKey::wifi(connection), bytes, now_);
  }
  std::vector<std::string> output_lines() const {
    std::istringstream lines(out_.str());
    std::vector<std::string> out;
    for (std::string line; std::getline(lines, line);)
      out.push_back(line);
    return out;
  }

  std::uint64_t now_ = 10'000'000'000;
  std::ostringstream out_;
  HeadlessTotals totals_;
  std::shared_ptr<FakeLinks> links_ = std::make_shared<FakeLinks>();
  std::unique_ptr<Host> host_;
};

TEST_F(EndToEndTest, AdmittedIpadDrawsTypesAndScrolls) {
  ASSERT_TRUE(host_->on_connected(LinkKey::wifi(1), ipad(1)));

  // A stroke of 120 samples: hover in, 118 contacts, lift.
  for (std::uint32_t number = 1; number <= 120; ++number) {
    const std::uint8_t phase = number == 1 ? kHover : number == 120 ? kLift : kContact;
    host_->on_datagram(LinkKey::wifi(1), pen_sample(number, phase), now_);
    advance_ms(8);
  }
  EXPECT_EQ(totals_.pens, 120u);

  // Display geometry from the controller is answered with a display reply.
  frame(1, display_geometry({}));
  const std::vector<Bytes> replies = links_->sent_to(1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].size(), kDisplayReplySize);

  // Undo, a held space bar.
  advance_ms(100);
  frame(1, key_press(6, 1));
  advance_ms(100);
  frame(1, space_hold(true));
  advance_ms(100);
  frame(1, space_hold(false));
  EXPECT_GT(totals_.keys, 0u);
  const std::uint64_t keys = totals_.keys;

  // A text is queued (never typed headless) and answered.
  frame(1, text_frame("hi", 3));
  EXPECT_EQ(links_->sent_to(1).back(), encode_text_answer(TextAnswerCode::Queued, 3));

  // A scroll gesture that ends in a fling; momentum carries on in the ticker.
  frame(1, scroll_step({.phase = 1, .gesture = 7, .sequence = 1}));
  for (std::uint32_t sequence = 2; sequence <= 5; ++sequence) {
    advance_ms(10);
    frame(1, scroll_step({.phase = 2, .gesture = 7, .sequence = sequence, .dy = 0.05f}));
  }
  advance_ms(10);
  frame(1, scroll_step({.phase = 3, .gesture = 7, .sequence = 6, .vy = 10}));
  const std::uint64_t gesture_scrolls = totals_.scrolls;
  EXPECT_GE(gesture_scrolls, 4u);
  for (int pass = 0; pass < 20; ++pass) {
    advance_ms(10);
    host_->momentum_tick();
  }
  EXPECT_GT(totals_.scrolls, gesture_scrolls);

  // Frames from a connection the host never admitted reach nothing.
  const std::uint64_t pens = totals_.pens;
  host_->on_datagram(LinkKey::wifi(9), pen_sample(500, kContact), now_);
  frame(9, space_hold(true));
  EXPECT_EQ(totals_.pens, pens);
  EXPECT_EQ(totals_.keys, keys);

  const std::vector<std::string> lines = output_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "pens=1"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "pens=50"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "pens=100"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "scrolls=1 Ok(Posted)"), 1);
}

TEST_F(EndToEndTest, SecondSessionOfTheSameIpadTakesOverOnceTheFirstIsQuiet) {
  ASSERT_TRUE(host_->on_connected(LinkKey::wifi(1), ipad(1)));
  ASSERT_TRUE(host_->on_connected(LinkKey::wifi(2), ipad(1)));
  host_->on_datagram(LinkKey::wifi(1), pen_sample(1, kContact), now_);
  advance_ms(500);
  host_->on_datagram(LinkKey::wifi(2), pen_sample(1, kContact), now_);
  EXPECT_EQ(totals_.pens, 1u) << "the controller was active 500 ms ago";
  advance_ms(500);
  host_->on_datagram(LinkKey::wifi(2), pen_sample(2, kContact), now_);
  EXPECT_EQ(totals_.pens, 2u);
}

}  // namespace
}  // namespace tamrin::test
