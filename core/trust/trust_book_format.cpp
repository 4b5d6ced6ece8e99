/*
 * Converts between the trust book and its stored blob. The blob holds a version byte and an entry
 * count, then for each entry its origin, flags (version 2 only), fingerprint bytes, a name length
 * and the name. Parsing accepts versions 1 and 2 and rejects unknown origins, bad flags, invalid
 * names, trailing bytes and repeated fingerprints. Serializing always writes version 2, so a
 * loaded version 1 book is upgraded on its next save.
 */
#include "core/trust/trust_book_format.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/wire/display_name.hpp"
#include "core/wire/wire_reader.hpp"

namespace tamrin {

namespace {

constexpr std::uint8_t kStoredVersion = 2;

Result<TrustBookEntry, WireError> read_entry(WireReader& reader, std::uint8_t version) {
  auto origin = reader.read_u8();
  if (!origin)
    return Err{origin.error()};
  // Version 1 knows only Cable and Legacy (1 to 2); version 2 accepts origins up to Allowed (5).
  const std::uint8_t highest_origin = version == 1 ? 2 : 5;
  if (*origin < 1 || *origin > highest_origin)
    return Err{WireError::invalid_field("origin")};

  TrustBookEntry entry;
  entry.origin = static_cast<TrustOrigin>(*origin);
  if (version == 1) {
    // The first format had no flags byte; its cable pairings load disabled, so those iPads
    // pair again before they are trusted.
    entry.flags = entry.origin == TrustOrigin::Cable ? kEntryDisabled : 0;
  } else {
    auto flags = reader.read_u8();
    if (!flags)
      return Err{flags.error()};
    if (*flags > kEntryDisabled)
      return Err{WireError::invalid_field("flags")};
    entry.flags = *flags;
  }

  // The length comes from the entry's fixed-size fingerprint array, so exactly that many bytes are
  // consumed.
  auto fingerprint = reader.read_view(entry.fingerprint.bytes.size());
  if (!fingerprint)
    return Err{fingerprint.error()};
  std::copy(fingerprint->begin(), fingerprint->end(), entry.fingerprint.bytes.begin());

  auto length = reader.read_u8();
  if (!length)
    return Err{length.error()};
  // The one-byte length caps a stored name at 255 bytes; is_valid_label then decides whether the
  // name is accepted.
  auto name = reader.read_view(*length);
  if (!name)
    return Err{name.error()};
  entry.name.assign(name->begin(), name->end());
  if (!is_valid_label(entry.name))
    return Err{WireError::invalid_field("label")};
  return entry;
}

}  // namespace

Result<TrustBook, WireError> parse_trust_book(ByteView blob) {
  WireReader reader(blob);
  auto version = reader.read_u8();
  if (!version)
    return Err{version.error()};
  if (*version != 1 && *version != 2)
    return Err{WireError::unsupported_version(*version)};
  auto count = reader.read_u8();
  if (!count)
    return Err{count.error()};
  // The count is bounded by capacity before anything is reserved, so a count byte of 9 or more
  // fails at once.
  if (*count > TrustBook::kCapacity)
    return Err{WireError::invalid_field("count")};

  std::vector<TrustBookEntry> entries;
  entries.reserve(*count);
  for (std::uint8_t index = 0; index < *count; ++index) {
    auto entry = read_entry(reader, *version);
    if (!entry)
      return Err{entry.error()};
    entries.push_back(std::move(*entry));
  }
  if (reader.remaining() != 0)
    return Err{WireError::trailing_bytes(reader.remaining())};

  // The blob is judged whole first: a fault in a later entry or trailing bytes outrank a
  // repeated fingerprint.
  std::unordered_set<PeerFingerprint> seen;
  for (const TrustBookEntry& entry : entries) {
    if (!seen.insert(entry.fingerprint).second)
      return Err{WireError::invalid_field("duplicate fingerprint")};
  }
  TrustBook book;
  // At most 8 distinct fingerprints reach this point, so every entry is appended in order.
  for (TrustBookEntry& entry : entries)
    (void)book.add_or_replace(std::move(entry));
  return book;
}

Bytes serialize_trust_book(const TrustBook& book) {
  Bytes blob;
  blob.reserve(kLargestStoredBook);
  blob.push_back(kStoredVersion);
  // The entry count fits one byte because add_or_replace keeps at most 8 entries.
  blob.push_back(static_cast<std::uint8_t>(book.entries().size()));
  for (const TrustBookEntry& entry : book.entries()) {
    blob.push_back(static_cast<std::uint8_t>(entry.origin));
    blob.push_back(entry.flags);
    blob.insert(blob.end(), entry.fingerprint.bytes.begin(), entry.fingerprint.bytes.end());
    blob.push_back(static_cast<std::uint8_t>(entry.name.size()));
    blob.insert(blob.end(), entry.name.begin(), entry.name.end());
  }
  return blob;
}

}  // namespace tamrin
