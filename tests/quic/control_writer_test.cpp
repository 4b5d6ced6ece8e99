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

TEST(ControlWriter, HoldsFourUnwrittenRecordsAndRefusesOnceEnded) {
  ControlWriter writer;
  for (std::uint8_t i = 0; i < ControlWriter::kCapacity; ++i) {
    EXPECT_TRUE(writer.push(Bytes{i}));
  }
  EXPECT_FALSE(writer.push(Bytes{9}));
  EXPECT_EQ(writer.sent(1), 1u);
  EXPECT_TRUE(writer.push(Bytes{9})) << "a written record frees its place before its ack";
  writer.end();
  EXPECT_FALSE(writer.push(Bytes{9}));
}

// The stack takes stream bytes in pieces of any size and acknowledges prefixes; a write is
// complete once all of a record is taken, unsent bytes resume mid-record, and a record's bytes
// are kept until all of it is acknowledged.
TEST(ControlWriter, PartialSendsAndAcknowledgements) {
  ControlWriter writer;
  ASSERT_TRUE(writer.push(Bytes{1, 2, 3}));
  ASSERT_TRUE(writer.push(Bytes{4, 5}));
  ASSERT_TRUE(writer.push(Bytes{6, 7, 8, 9}));

  EXPECT_EQ(writer.sent(4), 1u);
  EXPECT_EQ(joined(writer.unsent()), (Bytes{5, 6, 7, 8, 9}));
  EXPECT_EQ(writer.size(), 2u);

  struct Step {
    std::uint64_t acknowledged_to;
    std::size_t held;
  };
  const Step steps[] = {
      {2, 3},
      // Beyond what was wholly written counts only up to the written end.
      {9, 2},
      {4, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.acknowledged_to);
    writer.acknowledged(step.acknowledged_to);
    EXPECT_EQ(writer.held(), step.held);
  }
  EXPECT_EQ(writer.sent(5), 2u);
  EXPECT_TRUE(writer.unsent().empty());
  EXPECT_EQ(writer.size(), 0u);
  writer.acknowledged(9);
  EXPECT_EQ(writer.held(), 0u);
  // Offsets keep counting across records that left.
  ASSERT_TRUE(writer.push(Bytes{10}));
  EXPECT_EQ(writer.sent(1), 1u);
  writer.acknowledged(9);
  EXPECT_EQ(writer.held(), 1u);
  writer.acknowledged(10);
  EXPECT_EQ(writer.held(), 0u);
}

}  // namespace
}  // namespace tamrin
