#include "core/wire/record_assembler.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "tests/core/wire/wire_printers.hpp"

namespace tamrin {
namespace {

Bytes encoded(const Message& message) {
  auto bytes = encode_record(message);
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? *bytes : Bytes{};
}

Bytes stream_of(const std::vector<Message>& messages) {
  Bytes stream;
  for (const auto& message : messages) {
    const Bytes record = encoded(message);
    stream.insert(stream.end(), record.begin(), record.end());
  }
  return stream;
}

const std::vector<Message> kConversation = {
    Hello{{1, 7}, 1200},
    Ping{1, 1000},
    Command{Bytes(256, 0x33)},
    AllowRequest{{1, 7}, {}, "Zo\u00eb's iPad"},
    Goodbye{GoodbyeReason::UserDisconnect},
};

TEST(RecordAssembler, KeepsAPartialRecordForTheNextPush) {
  const Bytes stream = stream_of({Ping{1, 10}, Pong{1, 10}, Goodbye{GoodbyeReason::Timeout}});
  const std::size_t two_records = 32;
  RecordAssembler assembler;

  auto first = assembler.push(ByteView(stream).first(two_records + 1));
  EXPECT_FALSE(first.error);
  ASSERT_EQ(first.messages.size(), 2u);
  EXPECT_TRUE(first.messages[0] == Message(Ping{1, 10}));
  EXPECT_TRUE(first.messages[1] == Message(Pong{1, 10}));
  EXPECT_EQ(assembler.buffered(), 1u);

  for (std::size_t i = two_records + 1; i < stream.size(); ++i) {
    auto pushed = assembler.push(ByteView(stream).subspan(i, 1));
    EXPECT_FALSE(pushed.error);
    if (i + 1 < stream.size()) {
      EXPECT_TRUE(pushed.messages.empty()) << "at byte " << i;
    } else {
      ASSERT_EQ(pushed.messages.size(), 1u);
      EXPECT_TRUE(pushed.messages[0] == Message(Goodbye{GoodbyeReason::Timeout}));
    }
  }
  EXPECT_EQ(assembler.buffered(), 0u);
}

// Every split of a conversation into two chunks, and byte-by-byte delivery, give the same
// messages as one push; the copy path and the in-place path must agree.
TEST(RecordAssembler, ChunkingDoesNotChangeTheResult) {
  const Bytes stream = stream_of(kConversation);
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    RecordAssembler assembler;
    auto head = assembler.push(ByteView(stream).first(cut));
    auto tail = assembler.push(ByteView(stream).subspan(cut));
    ASSERT_FALSE(head.error || tail.error) << "cut at " << cut;
    head.messages.insert(head.messages.end(), tail.messages.begin(), tail.messages.end());
    EXPECT_TRUE(head.messages == kConversation) << "cut at " << cut;
  }

  RecordAssembler assembler;
  std::vector<Message> messages;
  std::size_t most_buffered = 0;
  for (std::uint8_t byte : stream) {
    auto pushed = assembler.push(ByteView(&byte, 1));
    ASSERT_FALSE(pushed.error);
    messages.insert(messages.end(), pushed.messages.begin(), pushed.messages.end());
    most_buffered = std::max(most_buffered, assembler.buffered());
  }
  EXPECT_TRUE(messages == kConversation);
  // The 260-byte Command is the largest record; a complete record is never left in the buffer.
  EXPECT_EQ(most_buffered, kMaxRecordSize - 1);
}

TEST(RecordAssembler, RefusesAnOversizedHeaderBeforeItsPayload) {
  const Bytes header = {16, 0, 0x2c, 0x01};  // Command declaring 300 bytes
  RecordAssembler assembler;
  for (std::size_t i = 0; i + 1 < header.size(); ++i) {
    auto pushed = assembler.push(ByteView(header).subspan(i, 1));
    EXPECT_FALSE(pushed.error);
  }
  auto last = assembler.push(ByteView(header).subspan(3, 1));
  ASSERT_TRUE(last.error);
  EXPECT_EQ(*last.error, WireError::payload_too_large(300, 256));
  EXPECT_EQ(display_text(*last.error), "payload 300 bytes over the limit 256");
  EXPECT_EQ(assembler.buffered(), 0u);
}

// A 40-byte AllowRequest whose name length covers 4 of the 5 name bytes.
Bytes allow_request_with_a_byte_after_its_name() {
  Bytes record = {10, 0, 40, 0, 1, 7};
  record.resize(record.size() + 32);
  record.push_back(4);
  for (char c : std::string_view("abcde")) {
    record.push_back(static_cast<std::uint8_t>(c));
  }
  return record;
}

struct Failure {
  const char* what;
  Bytes bad;
  WireError error;
};

// Records before the failure are delivered with it; afterwards the assembler only repeats the
// error, even for valid bytes.
TEST(RecordAssembler, FailureIsReportedAfterEarlierRecordsAndSticks) {
  const Failure cases[] = {
      {"unknown type", {14, 0, 1, 0, 0}, WireError::unknown_type(14)},
      {"reserved bits", {5, 1, 1, 0, 1}, WireError::reserved_bits_set()},
      {"wrong exact length", {5, 0, 0, 0}, WireError::wrong_length(1, 0)},
      {"bad field", {5, 0, 1, 0, 9}, WireError::invalid_field("goodbye")},
      {"trailing bytes", allow_request_with_a_byte_after_its_name(), WireError::trailing_bytes(1)},
  };
  const Bytes valid = stream_of({Ping{1, 2}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes stream = valid;
    stream.insert(stream.end(), c.bad.begin(), c.bad.end());
    stream.insert(stream.end(), valid.begin(), valid.end());

    for (std::size_t cut : {stream.size(), valid.size() + 2}) {
      RecordAssembler assembler;
      auto head = assembler.push(ByteView(stream).first(cut));
      auto tail = assembler.push(ByteView(stream).subspan(cut));
      std::vector<Message> messages = head.messages;
      messages.insert(messages.end(), tail.messages.begin(), tail.messages.end());
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_TRUE(messages[0] == Message(Ping{1, 2}));
      ASSERT_TRUE(tail.error);
      EXPECT_EQ(*tail.error, c.error);
      EXPECT_EQ(assembler.buffered(), 0u);

      auto again = assembler.push(valid);
      EXPECT_TRUE(again.messages.empty());
      EXPECT_EQ(again.error, c.error);
      EXPECT_EQ(assembler.error(), c.error);
    }
  }
}

TEST(RecordAssembler, EmptyPushChangesNothing) {
  RecordAssembler assembler;
  const Bytes stream = stream_of({Ping{1, 2}});
  auto partial = assembler.push(ByteView(stream).first(6));
  EXPECT_TRUE(partial.messages.empty());
  auto empty = assembler.push({});
  EXPECT_TRUE(empty.messages.empty());
  EXPECT_FALSE(empty.error);
  EXPECT_EQ(assembler.buffered(), 6u);
  auto rest = assembler.push(ByteView(stream).subspan(6));
  ASSERT_EQ(rest.messages.size(), 1u);
}

}  // namespace
}  // namespace tamrin
