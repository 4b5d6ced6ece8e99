#pragma once

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "core/trust/trust_book.hpp"
#include "core/wire/wire_error.hpp"

namespace tamrin {

// The stored form of the book: version, count, then per entry origin, flags, fingerprint, name
// length and name. Version 1 had no flags byte; it is read but never written.
inline constexpr std::size_t kLargestStoredBook = 2 + TrustBook::kCapacity * 99;

// Any fault fails the whole blob: a book is loaded completely or not at all.
Result<TrustBook, WireError> parse_trust_book(ByteView blob);

// Always version 2.
Bytes serialize_trust_book(const TrustBook& book);

}  // namespace tamrin
