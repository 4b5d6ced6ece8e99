/*
 * Checks the trust book's rules for adding and checking peers. Adding a known fingerprint removes
 * the old entry and appends the new one at the end, even when the book is full. A ninth distinct
 * fingerprint is refused and leaves the book as it was. Disabled entries take a place in the book
 * but are never trusted or found. check_new_peer puts AlreadyPaired first, then a name clash on
 * cleaned names when asked to compare names, then BookFull, and otherwise New.
 */
#include "core/trust/trust_book.hpp"

#include <gtest/gtest.h>

#include "tests/support/scripted_trust_store.hpp"

namespace tamrin {
namespace {

// The defaults give an enabled Code entry named "iPad", so each test spells out only what it
// varies.
TrustBookEntry entry(std::uint8_t fill, std::string name = "iPad", std::uint8_t flags = 0,
                     TrustOrigin origin = TrustOrigin::Code) {
  return {std::move(name), fingerprint_of_byte(fill), flags, origin};
}

// Eight iPads with fingerprints of bytes 1 to 8, named "iPad 1" to "iPad 8".
TrustBook full_book() {
  TrustBook book;
  for (std::uint8_t fill = 1; fill <= 8; ++fill)
    EXPECT_EQ(book.add_or_replace(entry(fill, "iPad " + std::to_string(fill))),
              TrustBook::AddResult::Added);
  return book;
}

TEST(TrustBook, NinthDistinctIpadIsRefusedAndLeavesTheBookAlone) {
  TrustBook book = full_book();
  const TrustBook before = book;
  // The book is compared whole with its copy, so neither the entries nor their order may change.
  EXPECT_EQ(book.add_or_replace(entry(9)), TrustBook::AddResult::BookFull);
  EXPECT_EQ(book, before);
}

// Fills 1 to 8 sit at indexes 0 to 7. Re-adding fill 3 takes it out and appends it, so fill 4
// moves to index 2 and the size stays 8.
TEST(TrustBook, RepairingMovesTheEntryToTheEndWithItsNewNameAndOrigin) {
  TrustBook book = full_book();
  EXPECT_EQ(book.add_or_replace(entry(3, "renamed", 0, TrustOrigin::Allowed)),
            TrustBook::AddResult::Added);
  ASSERT_EQ(book.entries().size(), 8u);
  EXPECT_EQ(book.entries().back(), entry(3, "renamed", 0, TrustOrigin::Allowed));
  EXPECT_EQ(book.entries()[2].fingerprint, fingerprint_of_byte(4));
}

// A disabled entry is added like any other, but lookups skip it.
TEST(TrustBook, DisabledEntriesCountButAreNeverFound) {
  TrustBook book;
  ASSERT_EQ(book.add_or_replace(entry(1, "old", kEntryDisabled, TrustOrigin::Cable)),
            TrustBook::AddResult::Added);
  EXPECT_FALSE(book.is_trusted(fingerprint_of_byte(1)));
  EXPECT_FALSE(book.find(fingerprint_of_byte(1)).has_value());
  // It still takes a place, and pairing the iPad again replaces it.
  EXPECT_EQ(book.check_new_peer(fingerprint_of_byte(1), "old", true).kind, NewPeerCheck::Kind::New);
  // Re-adding the same fingerprint replaces the disabled entry rather than adding a second one.
  ASSERT_EQ(book.add_or_replace(entry(1, "new")), TrustBook::AddResult::Added);
  ASSERT_EQ(book.entries().size(), 1u);
  EXPECT_EQ(book.find(fingerprint_of_byte(1)), entry(1, "new"));
}

// Both entries in one share the name "Mina", so a clash reports the first matching entry in book
// order.
TEST(TrustBook, CheckNewPeer) {
  TrustBook one;
  ASSERT_EQ(one.add_or_replace(entry(1, "Mina")), TrustBook::AddResult::Added);
  ASSERT_EQ(one.add_or_replace(entry(2, "Mina")), TrustBook::AddResult::Added);
  const TrustBook full = full_book();

  struct Case {
    const char* what;
    // Held by reference, so the books declared above must outlive the cases array.
    const TrustBook& book;
    std::uint8_t fill;
    std::string name;
    bool compare_names;
    NewPeerCheck expected;
  };
  // "Mi\x01na" matches because names are compared after the control character is removed. Case
  // still counts, and a known fingerprint wins over a full book.
  const Case cases[] = {
      {"paired", one, 1, "other", true, {NewPeerCheck::Kind::AlreadyPaired, {}}},
      {"same name, first entry in book order",
       one,
       9,
       "Mina",
       true,
       {NewPeerCheck::Kind::IdentityChanged, fingerprint_of_byte(1)}},
      {"name compared after cleaning",
       one,
       9,
       "Mi\x01na",
       true,
       {NewPeerCheck::Kind::IdentityChanged, fingerprint_of_byte(1)}},
      {"names not compared", one, 9, "Mina", false, {NewPeerCheck::Kind::New, {}}},
      {"names differ in case", one, 9, "mina", true, {NewPeerCheck::Kind::New, {}}},
      {"full", full, 9, "x", true, {NewPeerCheck::Kind::BookFull, {}}},
      {"full but paired", full, 8, "x", true, {NewPeerCheck::Kind::AlreadyPaired, {}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.book.check_new_peer(fingerprint_of_byte(c.fill), c.name, c.compare_names),
              c.expected)
        << c.what;
  }
}

}  // namespace
}  // namespace tamrin
