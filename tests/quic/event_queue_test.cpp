#include "quic/event_queue.hpp"

#include <gtest/gtest.h>

namespace tamrin {
namespace {

TEST(EventQueue, AFullQueueDropsEventsButKeepsTheFirstClose) {
  EventQueue queue(2);
  EXPECT_TRUE(queue.push({ConnectionEvent::SendCommand{Bytes{1}}}));
  EXPECT_TRUE(queue.push({ConnectionEvent::SendCommand{Bytes{2}}}));
  EXPECT_FALSE(queue.push({ConnectionEvent::SendCommand{Bytes{3}}}));
  EXPECT_FALSE(queue.push({ConnectionEvent::AllowAccept{}}));
  EXPECT_TRUE(queue.push({ConnectionEvent::CloseWith{GoodbyeReason::Replaced}}));
  EXPECT_FALSE(queue.push({ConnectionEvent::CloseWith{GoodbyeReason::Shutdown}}));

  const auto events = queue.take_all();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(std::get<ConnectionEvent::SendCommand>(events[1].value).payload, Bytes{2});
  EXPECT_EQ(std::get<ConnectionEvent::CloseWith>(events[2].value).reason, GoodbyeReason::Replaced);
  EXPECT_TRUE(queue.take_all().empty());
  EXPECT_TRUE(queue.push({ConnectionEvent::SendCommand{Bytes{4}}}));
}

}  // namespace
}  // namespace tamrin
