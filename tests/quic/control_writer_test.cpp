#include "quic/control_writer.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tamrin {
namespace {

Bytes joined(const std::vector<ByteView>& pieces) {
  Bytes out;
  for (ByteView piece : pieces) {
    out.insert(out.end(), piece.begin(), piece.end());
  }
  return out;
}

TEST(ControlWriter, HoldsFourRecordsAndRefusesOnceEnded) {
  ControlWriter writer;
  for (std::uint8_t i = 0; i < ControlWriter::kCapacity; ++i) {
    EXPECT_TRUE(writer.push(Bytes{i}));
  }
  EXPECT_FALSE(writer.push(Bytes{9}));
  writer.sent(4);
  EXPECT_EQ(writer.acknowledged(1), 1u);
  writer.end();
  EXPECT_FALSE(writer.push(Bytes{9}));
}

// The stack takes stream bytes in pieces of any size and acknowledges prefixes; a record is
// released only when all of it is acknowledged, and unsent bytes resume mid-record.
TEST(ControlWriter, PartialSendsAndAcknowledgements) {
  ControlWriter writer;
  ASSERT_TRUE(writer.push(Bytes{1, 2, 3}));
  ASSERT_TRUE(writer.push(Bytes{4, 5}));
  ASSERT_TRUE(writer.push(Bytes{6, 7, 8, 9}));

  writer.sent(4);
  EXPECT_EQ(joined(writer.unsent()), (Bytes{5, 6, 7, 8, 9}));

  struct Step {
    std::uint64_t acknowledged_to;
    std::size_t completed;
    std::size_t held;
  };
  const Step steps[] = {
      {2, 0, 3},
      // Beyond what was sent counts only up to the sent end.
      {9, 1, 2},
      {4, 0, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.acknowledged_to);
    EXPECT_EQ(writer.acknowledged(step.acknowledged_to), step.completed);
    EXPECT_EQ(writer.size(), step.held);
  }
  writer.sent(5);
  EXPECT_TRUE(writer.unsent().empty());
  EXPECT_EQ(writer.acknowledged(9), 2u);
  EXPECT_EQ(writer.size(), 0u);
  // Offsets keep counting across records that left.
  ASSERT_TRUE(writer.push(Bytes{10}));
  writer.sent(1);
  EXPECT_EQ(writer.acknowledged(9), 0u);
  EXPECT_EQ(writer.acknowledged(10), 1u);
}

}  // namespace
}  // namespace tamrin
