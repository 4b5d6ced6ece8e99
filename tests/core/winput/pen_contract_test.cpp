// The Windows pen sink against the judge of Windows' injection rules: first that the judge refuses
// what the documentation says Windows refuses, then that the sink's records pass it on the roads
// where they used to be refused.
#include "tests/support/pen_contract.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/winput/ink_sink.hpp"

namespace tamrin {
namespace {

using test::ContractInkCalls;
using test::PenContract;
using Pointer = PenContract::Pointer;

constexpr std::uint32_t kHover = 0x00020002;
constexpr std::uint32_t kDown = 0x00010016;
constexpr std::uint32_t kDrag = 0x00020016;
constexpr std::uint32_t kUpToHover = 0x00040002;
constexpr std::uint32_t kHoverEnd = 0x00020000;
constexpr std::uint32_t kUp = 0x00040000;

PenRecord record(std::uint32_t flags, std::int32_t x, std::uint32_t pen_flags = 0,
                 std::uint32_t pressure = 0) {
  PenRecord r;
  r.pointer_flags = flags;
  r.x = x;
  r.y = 100;
  r.pen_flags = pen_flags;
  r.pressure = pressure;
  return r;
}

TEST(PenContract, JudgesRecordsAsTheDocumentationDoes) {
  struct Step {
    PenRecord record;
    // Microseconds the stamp lies behind the counter; negative: ahead of it.
    std::int64_t stamp_behind_us = 500;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // What the last step gets: nothing (taken), or the error; whether that is a fault.
    std::optional<std::uint32_t> last_error;
    bool fault;
  };
  const Case cases[] = {
      {"hover, touch, move, lift, leave",
       {{record(kHover, 10)},
        {record(kDown, 10, 0, 500)},
        {record(kDrag, 12, 0, 500)},
        {record(kUpToHover, 12)},
        {record(kHoverEnd, 14)}},
       std::nullopt,
       false},
      {"a touch straight from out of range", {{record(kDown, 10, 0, 9)}}, std::nullopt, false},
      {"a contact that ends the pointer",
       {{record(kDown, 10, 0, 9)}, {record(kUp, 10)}},
       std::nullopt,
       false},
      {"an up away from the previous frame",
       {{record(kDown, 10, 0, 9)}, {record(kDrag, 12, 0, 9)}, {record(kUpToHover, 20)}},
       kErrorInvalidParameter,
       true},
      {"a contact move with no contact",
       {{record(kHover, 10)}, {record(kDrag, 10, 0, 9)}},
       kErrorInvalidParameter,
       true},
      {"hovering straight from contact",
       {{record(kDown, 10, 0, 9)}, {record(kHover, 10)}},
       kErrorInvalidParameter,
       true},
      {"a leave from out of range", {{record(kHoverEnd, 10)}}, kErrorInvalidParameter, true},
      {"the eraser bit alone in contact",
       {{record(kHover, 10, kPenFlagInverted)}, {record(kDown, 10, kPenFlagEraser, 9)}},
       kErrorInvalidParameter,
       true},
      {"the eraser touching as inverted and eraser",
       {{record(kHover, 10, kPenFlagInverted)},
        {record(kDown, 10, kPenFlagInverted | kPenFlagEraser, 9)}},
       std::nullopt,
       false},
      {"the end changing while hovering",
       {{record(kHover, 10, kPenFlagInverted)}, {record(kHover, 11)}},
       kErrorInvalidParameter,
       true},
      {"a location off the screen", {{record(kHover, 1920)}}, kErrorInvalidParameter, true},
      {"pressure above 1024", {{record(kDown, 10, 0, 1025)}}, kErrorInvalidParameter, true},
      {"a stamp ahead of the counter", {{record(kHover, 10), -100}}, kErrorInvalidParameter, true},
      {"a stamp less than a tenth of a millisecond after the previous one",
       {{record(kHover, 10), 500}, {record(kHover, 11), 690}},
       kErrorNotReady,
       false},
      {"a stamp before the previous one",
       {{record(kHover, 10), 500}, {record(kHover, 11), 900}},
       kErrorInvalidParameter,
       true},
      {"no stamp after stamped frames",
       {{record(kHover, 10), 500}, {record(kHover, 11), 0}},
       kErrorInvalidParameter,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PenContract contract;
    contract.counter_step = 2'000;  // 0.2 ms between calls, so that stamps can rise
    std::optional<std::uint32_t> answer;
    for (const Step& step : c.steps) {
      const std::int64_t now = static_cast<std::int64_t>(contract.counter + contract.counter_step);
      const std::uint64_t stamp = step.stamp_behind_us == 0
                                      ? 0
                                      : static_cast<std::uint64_t>(now - step.stamp_behind_us * 10);
      answer = contract.inject(step.record, stamp);
    }
    EXPECT_EQ(answer, c.last_error);
    EXPECT_EQ(!contract.faults().empty(), c.fault) << contract.fault_text();
  }
}

TEST(PenContract, ACancellationBehindTheSinksBackCostsOneRecordThenCountsAsAFault) {
  PenContract contract;
  contract.counter_step = 2'000;
  ASSERT_FALSE(contract.inject(record(kDown, 10, 0, 9), contract.counter));
  contract.cancel_contacts();  // a display change
  EXPECT_EQ(contract.inject(record(kDrag, 11, 0, 9), contract.counter), kErrorInvalidParameter);
  EXPECT_TRUE(contract.faults().empty());
  // The sink has heard of it now.
  EXPECT_EQ(contract.inject(record(kDrag, 12, 0, 9), contract.counter), kErrorInvalidParameter);
  EXPECT_EQ(contract.faults().size(), 1u);
  EXPECT_FALSE(contract.inject(record(kDown, 12, 0, 9), contract.counter)) << "a new contact";
}

// An InkSink whose calls the contract answers.
class SinkOnContract : public ::testing::Test {
 protected:
  SinkOnContract() { make_sink(); }
  ~SinkOnContract() override {
    sink.reset();
    EXPECT_TRUE(contract.faults().empty()) << contract.fault_text();
  }

  void make_sink() {
    sink = std::make_unique<InkSink>(std::make_unique<ContractInkCalls>(contract), contract.screen);
  }

  Result<void, SinkError> pen(PenStep step, double x, bool eraser = false) {
    return sink->pen(PenFrame{.x = x, .y = 100, .pressure = 0.5, .step = step, .eraser = eraser});
  }

  void expect_all_taken(std::initializer_list<std::pair<PenStep, double>> steps) {
    for (const auto& [step, x] : steps)
      EXPECT_TRUE(pen(step, x).ok()) << debug_text(step) << " at " << x;
  }

  PenContract contract;
  std::unique_ptr<InkSink> sink;
};

TEST_F(SinkOnContract, HoveringAfterAContactLiftsWhereTheStrokeEnded) {
  // The routing hands the up the new hover sample's position.
  expect_all_taken({{PenStep::Enter, 10},
                    {PenStep::Down, 10},
                    {PenStep::Drag, 40},
                    {PenStep::Up, 90},
                    {PenStep::Hover, 90},
                    {PenStep::Down, 95},
                    {PenStep::Up, 120},
                    {PenStep::Down, 120},
                    {PenStep::Up, 130},
                    {PenStep::Leave, 200}});
}

TEST_F(SinkOnContract, StepsOfOneSampleNeedNoGapBetweenCalls) {
  // Enter and down of one sample, a new stroke's up and down, the eraser end's leave and enter,
  // and a datagram's history released at once: all within microseconds.
  expect_all_taken({{PenStep::Enter, 10},
                    {PenStep::Down, 10},
                    {PenStep::Drag, 11},
                    {PenStep::Drag, 12},
                    {PenStep::Drag, 13},
                    {PenStep::Up, 13},
                    {PenStep::Down, 14},
                    {PenStep::Up, 14},
                    {PenStep::Leave, 14}});
  EXPECT_TRUE(pen(PenStep::Enter, 15, true).ok());
  EXPECT_TRUE(pen(PenStep::Hover, 15, true).ok());
}

TEST_F(SinkOnContract, ABusyMomentIsWaitedOut) {
  expect_all_taken({{PenStep::Enter, 10}, {PenStep::Down, 10}});
  contract.refuse_next(kErrorNotReady, 2);
  EXPECT_TRUE(pen(PenStep::Drag, 11).ok());
  EXPECT_EQ(contract.accepted().back().record.x, 11);
  EXPECT_TRUE(contract.warnings().empty());
}

TEST_F(SinkOnContract, AfterARefusalTheNextContactStartsAnew) {
  expect_all_taken({{PenStep::Enter, 10}, {PenStep::Down, 10}});
  contract.refuse_next(kErrorInvalidParameter);
  EXPECT_FALSE(pen(PenStep::Drag, 11).ok());
  EXPECT_EQ(contract.pointer(), Pointer::Out);
  // What the routing does next: lift (nothing is left to lift), then a new contact.
  EXPECT_TRUE(sink->release_pen().ok());
  expect_all_taken({{PenStep::Enter, 12}, {PenStep::Down, 12}, {PenStep::Drag, 13}});
}

TEST_F(SinkOnContract, AfterADisplayChangeTheNextContactStartsAnew) {
  expect_all_taken({{PenStep::Enter, 10}, {PenStep::Down, 10}});
  contract.cancel_contacts();
  sink->contacts_cancelled();
  EXPECT_TRUE(sink->release_pen().ok());
  expect_all_taken({{PenStep::Enter, 12}, {PenStep::Down, 12}});
}

TEST_F(SinkOnContract, KeptRefusalsMakeANewDevice) {
  expect_all_taken({{PenStep::Enter, 10}});
  contract.refuse_next(kErrorInvalidParameter, 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(pen(PenStep::Enter, 10).ok());
  EXPECT_EQ(contract.renewals(), 1);
  expect_all_taken({{PenStep::Enter, 10}, {PenStep::Down, 10}});
}

TEST_F(SinkOnContract, ABarrelClickAwayFromTheScreenLeavesNoPenBehind) {
  const PenFrame at{.x = 50, .y = 60};
  EXPECT_TRUE(sink->secondary_click(true, at).ok());
  EXPECT_TRUE(sink->secondary_click(false, at).ok());
  EXPECT_EQ(contract.pointer(), Pointer::Out);
  EXPECT_GT(contract.accepted().front().record.pressure, 0u);
  // And from a hovering pen, it hovers again.
  expect_all_taken({{PenStep::Enter, 10}});
  EXPECT_TRUE(sink->secondary_click(true, PenFrame{.x = 10, .y = 100}).ok());
  EXPECT_TRUE(sink->secondary_click(false, PenFrame{.x = 10, .y = 100}).ok());
  EXPECT_EQ(contract.pointer(), Pointer::Hovering);
}

TEST_F(SinkOnContract, TheEraserEndKeepsItsBitsFromEnteringToLeaving) {
  EXPECT_TRUE(pen(PenStep::Enter, 10, true).ok());
  expect_all_taken({{PenStep::Down, 10}, {PenStep::Drag, 20}, {PenStep::Up, 20}});
  EXPECT_TRUE(sink->secondary_click(true, PenFrame{.x = 20, .y = 100}).ok());
  EXPECT_TRUE(sink->secondary_click(false, PenFrame{.x = 20, .y = 100}).ok());
  expect_all_taken({{PenStep::Down, 20}});
  EXPECT_TRUE(sink->release_pen().ok());
  // A barrel click with the eraser end in range is a state the guidance does not list.
  EXPECT_EQ(contract.warnings().size(), 2u);
}

TEST_F(SinkOnContract, AMonitorLeftOfAndAboveThePrimaryMovesTheOrigin) {
  contract.desktop = VirtualScreen{-2560, -300, 4480, 1440};
  expect_all_taken({{PenStep::Enter, 0}, {PenStep::Down, 0}, {PenStep::Drag, 1919}});
  EXPECT_EQ(contract.accepted().back().record.x, 1919 + 2560);
  EXPECT_EQ(contract.accepted().back().record.y, 100 + 300);
}

}  // namespace
}  // namespace tamrin
