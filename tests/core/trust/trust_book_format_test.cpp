/*
 * Checks the stored trust book format. A blob is a version byte, a count byte, then that many
 * entries. Each entry is an origin byte, a flags byte in version 2 only, a 32-byte fingerprint, a
 * length byte and the name bytes. The helpers build blobs by hand, so a test can break one field
 * at a time. The tests check that every malformed blob is refused whole with the first error the
 * parser meets, that valid blobs parse into the expected entries, that eight entries round-trip in
 * order, and that a version 1 book is written back as version 2.
 */
#include "core/trust/trust_book_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/scripted_trust_store.hpp"

namespace tamrin {
namespace {

// One stored entry; version 1 has no flags byte.
Bytes entry_bytes(std::uint8_t version, std::uint8_t origin, std::uint8_t flags, std::uint8_t fill,
                  std::string_view name) {
  // The origin comes first. For version 2 the flags byte follows it, so a version 1 entry is one
  // byte shorter.
  Bytes out{origin};
  if (version == 2)
    out.push_back(flags);
  out.insert(out.end(), 32, fill);
  // The length is a single byte, which is enough for the names used here, none longer than 65
  // bytes.
  out.push_back(static_cast<std::uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  return out;
}

// The count is written as given rather than taken from entries.size(), so a case can claim more or
// fewer entries than follow.
Bytes blob(std::uint8_t version, std::uint8_t count, const std::vector<Bytes>& entries) {
  Bytes out{version, count};
  for (const Bytes& entry : entries)
    out.insert(out.end(), entry.begin(), entry.end());
  return out;
}

// Fills 1, 2, 3 and so on give each entry its own fingerprint. Origin 3 parses as Code, as the
// valid-blob cases show.
std::vector<Bytes> distinct_entries(int count) {
  std::vector<Bytes> entries;
  for (int i = 0; i < count; ++i)
    entries.push_back(entry_bytes(2, 3, 0, static_cast<std::uint8_t>(i + 1), "iPad"));
  return entries;
}

Bytes with_trailing_byte(Bytes bytes) {
  bytes.push_back(0);
  return bytes;
}

// Drops bytes from the end to make a blob stop inside a field.
Bytes cut(Bytes bytes, std::size_t drop) {
  bytes.resize(bytes.size() - drop);
  return bytes;
}

TEST(TrustBookFormat, RejectsEveryFaultyBlobWhole) {
  const std::string long_name(65, 'a');
  struct Case {
    const char* what;
    Bytes blob;
    WireError error;
  };
  // The cases also pin the parser's order of checks. The count limit of eight is checked before
  // any entry is read. Every field of every entry is checked before duplicates are looked for.
  // Trailing bytes are reported ahead of a duplicate fingerprint. Version 1 accepts origins 1 and
  // 2 only, and flags accept 0 and 1 only.
  const std::vector<Case> cases = {
      {"empty", {}, WireError::truncated()},
      {"version only", {2}, WireError::truncated()},
      {"version 0", {0, 0}, WireError::unsupported_version(0)},
      {"version 3", {3, 0}, WireError::unsupported_version(3)},
      {"nine entries", blob(2, 9, distinct_entries(9)), WireError::invalid_field("count")},
      {"count beyond the entries", blob(2, 2, distinct_entries(1)), WireError::truncated()},
      {"origin 0", blob(2, 1, {entry_bytes(2, 0, 0, 1, "a")}), WireError::invalid_field("origin")},
      {"origin 6", blob(2, 1, {entry_bytes(2, 6, 0, 1, "a")}), WireError::invalid_field("origin")},
      {"version 1 origin 3", blob(1, 1, {entry_bytes(1, 3, 0, 1, "a")}),
       WireError::invalid_field("origin")},
      {"flags 2", blob(2, 1, {entry_bytes(2, 3, 2, 1, "a")}), WireError::invalid_field("flags")},
      {"fingerprint cut short", cut(blob(2, 1, {entry_bytes(2, 3, 0, 1, "")}), 2),
       WireError::truncated()},
      {"name cut short", cut(blob(2, 1, {entry_bytes(2, 3, 0, 1, "iPad")}), 1),
       WireError::truncated()},
      {"trailing byte", with_trailing_byte(blob(2, 1, distinct_entries(1))),
       WireError::trailing_bytes(1)},
      {"trailing byte after an empty book", {2, 0, 0}, WireError::trailing_bytes(1)},
      {"duplicate fingerprint",
       blob(2, 2, {entry_bytes(2, 3, 0, 7, "a"), entry_bytes(2, 4, 1, 7, "b")}),
       WireError::invalid_field("duplicate fingerprint")},
      {"duplicate fingerprint before a bad origin",
       blob(2, 3,
            {entry_bytes(2, 3, 0, 7, "a"), entry_bytes(2, 3, 0, 7, "b"),
             entry_bytes(2, 6, 0, 8, "c")}),
       WireError::invalid_field("origin")},
      {"duplicate fingerprint and a trailing byte",
       with_trailing_byte(blob(2, 2, {entry_bytes(2, 3, 0, 7, "a"), entry_bytes(2, 4, 1, 7, "b")})),
       WireError::trailing_bytes(1)},
      {"control character in the name",
       blob(2, 1,
            {entry_bytes(2, 3, 0, 1,
                         "iP\x01"
                         "ad")}),
       WireError::invalid_field("label")},
      {"name of 65 bytes", blob(2, 1, {entry_bytes(2, 3, 0, 1, long_name)}),
       WireError::invalid_field("label")},
      {"ill-formed UTF-8", blob(2, 1, {entry_bytes(2, 3, 0, 1, "iPad\xC3")}),
       WireError::invalid_field("label")},
      {"zero-width space", blob(2, 1, {entry_bytes(2, 3, 0, 1, "iPad\xE2\x80\x8B")}),
       WireError::invalid_field("label")},
  };
  // ASSERT stops at the first case that parses, so its name is the one shown.
  for (const Case& c : cases) {
    auto parsed = parse_trust_book(c.blob);
    ASSERT_FALSE(parsed.ok()) << c.what;
    EXPECT_EQ(parsed.error(), c.error) << c.what << ": " << debug_text(parsed.error());
  }
}

// Empty names and 64-byte names are both valid. A version 1 blob gains flags, set to 1 for Cable
// entries and 0 for Legacy ones.
TEST(TrustBookFormat, ReadsValidBlobs) {
  const std::string full_name(64, 'n');
  struct Case {
    const char* what;
    Bytes blob;
    std::vector<TrustBookEntry> entries;
  };
  const std::vector<Case> cases = {
      {"empty book", {2, 0}, {}},
      {"empty book of version 1", {1, 0}, {}},
      {"one entry",
       blob(2, 1, {entry_bytes(2, 3, 0, 1, "Mina's iPad")}),
       {{"Mina's iPad", fingerprint_of_byte(1), 0, TrustOrigin::Code}}},
      {"disabled entry and empty name",
       blob(2, 2, {entry_bytes(2, 5, 1, 1, ""), entry_bytes(2, 4, 0, 2, full_name)}),
       {{"", fingerprint_of_byte(1), 1, TrustOrigin::Allowed},
        {full_name, fingerprint_of_byte(2), 0, TrustOrigin::Qr}}},
      {"version 1: cable entries come back disabled",
       blob(1, 2, {entry_bytes(1, 1, 0, 1, "cable"), entry_bytes(1, 2, 0, 2, "older")}),
       {{"cable", fingerprint_of_byte(1), 1, TrustOrigin::Cable},
        {"older", fingerprint_of_byte(2), 0, TrustOrigin::Legacy}}},
  };
  for (const Case& c : cases) {
    auto parsed = parse_trust_book(c.blob);
    ASSERT_TRUE(parsed.ok()) << c.what << ": " << debug_text(parsed.error());
    EXPECT_EQ(parsed->entries(), c.entries) << c.what;
  }
}

// Eight is the largest count allowed. Serializing the parsed book gives back the identical bytes,
// so the entry order and every field survive.
TEST(TrustBookFormat, EightEntriesRoundTripInOrder) {
  const Bytes stored = blob(2, 8, distinct_entries(8));
  auto parsed = parse_trust_book(stored);
  ASSERT_TRUE(parsed.ok()) << debug_text(parsed.error());
  EXPECT_EQ(parsed->entries().size(), 8u);
  EXPECT_EQ(parsed->entries().front().fingerprint, fingerprint_of_byte(1));
  EXPECT_EQ(serialize_trust_book(*parsed), stored);
}

// Cable entries from version 1 become disabled. They are then written with flags 1, and the
// rewritten blob carries the version 2 flags byte in every entry.
TEST(TrustBookFormat, VersionOneIsRewrittenAsVersionTwoKeepingDisabledEntries) {
  auto parsed = parse_trust_book(
      blob(1, 2, {entry_bytes(1, 1, 0, 1, "cable"), entry_bytes(1, 2, 0, 2, "older")}));
  ASSERT_TRUE(parsed.ok());
  EXPECT_FALSE(parsed->is_trusted(fingerprint_of_byte(1)));
  EXPECT_TRUE(parsed->is_trusted(fingerprint_of_byte(2)));
  EXPECT_EQ(serialize_trust_book(*parsed),
            blob(2, 2, {entry_bytes(2, 1, 1, 1, "cable"), entry_bytes(2, 2, 0, 2, "older")}));
}

// Version 2 with a count of zero and no entries.
TEST(TrustBookFormat, EmptyBookIsTwoBytes) {
  EXPECT_EQ(serialize_trust_book(TrustBook{}), (Bytes{0x02, 0x00}));
}

}  // namespace
}  // namespace tamrin
