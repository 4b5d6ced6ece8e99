/*
 * Tests decode_pen_datagram on images built by test::datagram_bytes from DatagramFields. A version
 * 1 datagram is 56 bytes carrying one sample. Version 2 adds a count byte and history entries,
 * each an age and a sample. These decode into sequence numbers counting down from the datagram's
 * own and timestamps shifted back by each age. A refusal reports only the first failing check, in
 * the order the last test pins down.
 */
#include "core/frames/pen_datagram.hpp"

#include <gtest/gtest.h>

#include "tests/support/pen_bytes.hpp"

namespace tamrin {
namespace {

using test::datagram_bytes;
using test::DatagramFields;
using test::HistoryFields;
using test::numbered_sample;

// Builds a version 2 datagram at timestamp 5,000,000,000 with sample 100; history entry k gets age
// ages[k] and sample number k.
DatagramFields version2(std::uint64_t sequence, std::vector<std::uint32_t> ages) {
  DatagramFields fields;
  fields.version = 2;
  fields.sequence = sequence;
  fields.timestamp = 5'000'000'000;
  fields.sample = numbered_sample(100);
  for (std::size_t k = 0; k < ages.size(); ++k)
    fields.history.push_back(
        HistoryFields{ages[k], numbered_sample(static_cast<std::uint32_t>(k))});
  return fields;
}

TEST(PenDatagram, DecodesVersionOne) {
  DatagramFields fields;
  fields.sequence = 0x0102030405060708;
  fields.timestamp = 0x1112131415161718;
  fields.sample = numbered_sample(42);
  const Bytes wire = datagram_bytes(fields);
  ASSERT_EQ(wire.size(), 56u);

  auto decoded = decode_pen_datagram(wire);
  ASSERT_TRUE(decoded.ok()) << debug_text(decoded.error());
  EXPECT_EQ(decoded->version, 1);
  EXPECT_EQ(decoded->sequence, 0x0102030405060708u);
  EXPECT_EQ(decoded->timestamp, 0x1112131415161718u);
  EXPECT_EQ(decoded->sample, numbered_sample(42));
  EXPECT_FALSE(decoded->history.has_value());
}

TEST(PenDatagram, DecodesVersionTwoHistory) {
  const Bytes wire = datagram_bytes(version2(10, {8'000'000, 16'000'000, 50'000'000}));
  // 57 bytes with no entries and 177 with three means each entry takes 40 bytes after the count
  // byte.
  ASSERT_EQ(wire.size(), 177u);

  auto decoded = decode_pen_datagram(wire);
  ASSERT_TRUE(decoded.ok()) << debug_text(decoded.error());
  EXPECT_EQ(decoded->version, 2);
  EXPECT_EQ(decoded->sample, numbered_sample(100));
  ASSERT_TRUE(decoded->history.has_value());
  // Entry k gets sequence 10 - (k + 1) and timestamp 5,000,000,000 minus its age, e.g.
  // 5,000,000,000 - 8,000,000 = 4,992,000,000.
  const PenHistoryEntry expected[] = {
      {9, 4'992'000'000, numbered_sample(0)},
      {8, 4'984'000'000, numbered_sample(1)},
      {7, 4'950'000'000, numbered_sample(2)},
  };
  ASSERT_EQ(decoded->history->view().size(), 3u);
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_EQ(decoded->history->view()[k], expected[k]) << k;
}

TEST(PenDatagram, VersionTwoWithoutEntriesStillHasHistory) {
  const Bytes wire = datagram_bytes(version2(1, {}));
  ASSERT_EQ(wire.size(), 57u);
  auto decoded = decode_pen_datagram(wire);
  ASSERT_TRUE(decoded.ok()) << debug_text(decoded.error());
  ASSERT_TRUE(decoded->history.has_value());
  // A version 2 history is present even with no entries, unlike version 1, where it is absent.
  EXPECT_TRUE(decoded->history->view().empty());
}

TEST(PenDatagram, AcceptsEqualAgesAndAnAgeEqualToTheTimestamp) {
  // Ages may repeat; the refused cases below show they must not decrease.
  auto fields = version2(4, {50'000'000, 50'000'000});
  EXPECT_TRUE(decode_pen_datagram(datagram_bytes(fields)).ok());
  fields.timestamp = 50'000'000;  // the oldest entry taken at time 0
  EXPECT_TRUE(decode_pen_datagram(datagram_bytes(fields)).ok());
}

TEST(PenDatagram, RefusesWithTheFirstFailure) {
  struct Case {
    const char* name;
    Bytes wire;
    WireError error;
  };
  const auto changed = [](DatagramFields fields, auto change) {
    change(fields);
    return datagram_bytes(fields);
  };
  const auto resized = [](Bytes wire, std::size_t size) {
    wire.resize(size, 0);
    return wire;
  };
  const DatagramFields v1;
  // Length is checked against 56 before the magic, so a wrong magic in a 40-byte image still
  // reports wrong_length. The magic is checked before the version and the version before the kind,
  // and the version 2 count and length checks come after all of these.
  const Case cases[] = {
      {"55 bytes", resized(datagram_bytes(v1), 55), WireError::wrong_length(56, 55)},
      {"178 bytes", resized(datagram_bytes(version2(9, {1, 2, 3})), 178),
       WireError::wrong_length(56, 178)},
      {"empty", Bytes{}, WireError::wrong_length(56, 0)},
      {"length before magic", resized(changed(v1, [](auto& f) { f.magic0 = 'X'; }), 40),
       WireError::wrong_length(56, 40)},
      {"magic", changed(v1, [](auto& f) { f.magic1 = 'd'; }), WireError::bad_magic()},
      {"magic before version",
       changed(v1,
               [](auto& f) {
                 // The length is valid but both the magic and the version are wrong; only the
                 // magic is reported.
                 f.magic0 = 'D';
                 f.magic1 = 'L';
                 f.version = 7;
               }),
       WireError::bad_magic()},
      {"version 0", changed(v1, [](auto& f) { f.version = 0; }), WireError::unsupported_version(0)},
      {"version 3", changed(v1, [](auto& f) { f.version = 3; }), WireError::unsupported_version(3)},
      {"version before kind",
       changed(v1,
               [](auto& f) {
                 // Both the version and the kind are wrong; only the version is reported.
                 f.version = 3;
                 f.kind = 2;
               }),
       WireError::unsupported_version(3)},
      {"kind 2", changed(v1, [](auto& f) { f.kind = 2; }), WireError::unknown_type(2)},
      {"kind 0", changed(v1, [](auto& f) { f.kind = 0; }), WireError::unknown_type(0)},
      {"version 1 of 57 bytes", resized(datagram_bytes(v1), 57), WireError::wrong_length(56, 57)},
      {"version 2 without a count", resized(datagram_bytes(version2(5, {})), 56),
       WireError::truncated()},
      {"count 4", changed(version2(9, {1, 2, 3}), [](auto& f) { f.history_count = 4; }),
       WireError::invalid_field("history count")},
      {"count 255", changed(version2(9, {1, 2, 3}), [](auto& f) { f.history_count = 255; }),
       WireError::invalid_field("history count")},
      {"count not matching the length",
       changed(version2(9, {1, 2, 3}), [](auto& f) { f.history_count = 2; }),
       WireError::wrong_length(137, 177)},
      {"entries short of the count", resized(datagram_bytes(version2(9, {1, 2, 3})), 176),
       WireError::wrong_length(177, 176)},
      {"count reaching the sequence", datagram_bytes(version2(2, {1, 2})),
       WireError::invalid_field("history count")},
      {"sequence 0 with no entries", datagram_bytes(version2(0, {})),
       WireError::invalid_field("history count")},
      {"age beyond the timestamp", changed(version2(9, {1, 2}), [](auto& f) { f.timestamp = 1; }),
       WireError::invalid_field("history age")},
      {"ages decreasing", datagram_bytes(version2(9, {40'000'000, 30'000'000})),
       WireError::invalid_field("history age")},
      {"age over 50 ms", datagram_bytes(version2(9, {10, 50'000'001})),
       WireError::invalid_field("history age")},
      {"sequence 0", changed(v1, [](auto& f) { f.sequence = 0; }),
       WireError::invalid_field("sequence")},
  };
  // With count 2, the expected length is 57 + 2 × 40 = 137, so 177 bytes is refused. The count
  // must stay below the sequence, so sequence 2 refuses two entries and sequence 0 is refused even
  // with none. Ages may not exceed the timestamp or 50,000,000.
  for (const Case& c : cases) {
    auto decoded = decode_pen_datagram(c.wire);
    ASSERT_FALSE(decoded.ok()) << c.name;
    EXPECT_EQ(decoded.error(), c.error) << c.name << ": " << debug_text(decoded.error());
  }
}

}  // namespace
}  // namespace tamrin
