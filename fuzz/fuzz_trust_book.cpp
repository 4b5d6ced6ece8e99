// Properties of the stored trust book:
// - any blob is either refused whole or read into a book that keeps the book's rules (at most 8
//   entries, no fingerprint twice, clean names, flags 0 or 1);
// - a book that was read writes back as version 2 and reads again to the same book; a version-2
//   blob that was read writes back byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unordered_set>

#include "core/trust/trust_book_format.hpp"
#include "core/wire/display_name.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamrin;
  const ByteView blob(data, size);
  auto book = parse_trust_book(blob);
  if (!book)
    return 0;

  if (book->entries().size() > TrustBook::kCapacity)
    std::abort();
  std::unordered_set<PeerFingerprint> seen;
  for (const TrustBookEntry& entry : book->entries()) {
    if (!seen.insert(entry.fingerprint).second || entry.flags > kEntryDisabled ||
        !is_valid_label(entry.name))
      std::abort();
  }

  const Bytes written = serialize_trust_book(*book);
  if (written.size() > kLargestStoredBook)
    std::abort();
  auto again = parse_trust_book(written);
  if (!again || !(*again == *book))
    std::abort();
  if (data[0] == 2 && written != Bytes(blob.begin(), blob.end()))
    std::abort();
  return 0;
}
