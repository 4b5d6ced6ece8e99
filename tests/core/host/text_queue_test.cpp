/*
 * Exercises TextQueue against a recording sink. Texts pushed under one owner link are split into
 * pieces and typed a few pieces per step, each step due at a set time. A failed step leaves its
 * piece in place, and drops are collected until take_dropped hands them out. Forgetting the owner
 * clears the queue without recording any drops.
 */
#include "core/host/text_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/recording_sink.hpp"

namespace tamrin {
namespace {

using Calls = std::vector<std::string>;

const LinkKey kOwner = LinkKey::wifi(3);
constexpr std::uint64_t kNow = 5'000'000'000;

// Wraps the split pieces of a text with its chunk number; the middle field starts at 0, which the
// check on next after a failure relies on.
QueuedText text(std::string_view utf8, std::uint16_t chunk, bool enter = false) {
  return QueuedText{split_text_pieces(utf8, enter), 0, chunk};
}

TEST(TextQueue, TypesFourPiecesAStep) {
  TextQueue queue;
  test::RecordingSink sink;
  queue.push(kOwner, text("ab\tc", 1, true), kNow);  // a, b, Tab, c, Enter
  queue.push(kOwner, text("d", 2), kNow + 1);
  EXPECT_EQ(queue.next_typing_time(), kNow);  // due when the first text came

  // The first step types four pieces: two characters, Tab as a key tap, then c. Enter waits for
  // the next step, due 16 ms (16'000'000 ns) later.
  ASSERT_TRUE(queue.type_step(sink, kNow).ok());
  EXPECT_EQ(sink.calls,
            (Calls{"type_text 1", "type_text 1", "tap 0x09down 0x09up", "type_text 1"}));
  EXPECT_EQ(queue.next_typing_time(), kNow + 16'000'000);

  sink.clear();
  // Pieces from consecutive texts share a step: Enter from the first text and d from the second
  // are both typed here, which empties the queue and clears its owner.
  ASSERT_TRUE(queue.type_step(sink, kNow + 16'000'000));
  EXPECT_EQ(sink.calls, (Calls{"tap 0x0ddown 0x0dup", "type_text 1"}));
  EXPECT_TRUE(queue.empty());
  EXPECT_FALSE(queue.owner());
  EXPECT_TRUE(queue.take_dropped().empty());  // typed to the end: no answers
}

TEST(TextQueue, AFailedPieceIsTypedAgainOrDropped) {
  TextQueue queue;
  test::RecordingSink sink;
  queue.push(kOwner, text("ab", 7), kNow);
  sink.failing = {"type_text"};
  // The failing type_text fails the step and leaves next at 0, so a is still the next piece to
  // type.
  EXPECT_FALSE(queue.type_step(sink, kNow).ok());
  EXPECT_EQ(queue.texts().front().next, 0u);

  // Dropping records chunk 7 as unanswered; a second push and drop before any take adds a separate
  // entry.
  queue.drop_all();
  queue.push(kOwner, text("c", 8), kNow);
  queue.drop_all();
  const std::vector<DroppedTexts> dropped = queue.take_dropped();
  ASSERT_EQ(dropped.size(), 2u);  // two drops before one tick: both answered
  EXPECT_EQ(dropped[0].chunks, std::vector<std::uint16_t>{7});
  EXPECT_EQ(dropped[1].chunks, std::vector<std::uint16_t>{8});
  // take_dropped empties the recorded drops.
  EXPECT_TRUE(queue.take_dropped().empty());
}

TEST(TextQueue, ForgettingTheOwnerDropsWithoutAnswers) {
  TextQueue queue;
  queue.push(kOwner, text("a", 1), kNow);
  // A link that does not own the queue leaves it untouched.
  queue.forget(LinkKey::wifi(4));
  EXPECT_EQ(queue.size(), 1u);
  queue.forget(kOwner);
  EXPECT_TRUE(queue.empty());
  EXPECT_FALSE(queue.owner());
  // With the queue already emptied by forget, drop_all has nothing to record.
  queue.drop_all();
  EXPECT_TRUE(queue.take_dropped().empty());
}

}  // namespace
}  // namespace tamrin
