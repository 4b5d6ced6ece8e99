/*
 * Checks the in-memory trust store. It starts empty and keeps its own copy of the last saved book
 * until cleared, and clearing twice succeeds. Built with true, it fails every save with code -36
 * under the name "save" and keeps nothing.
 */
#include "core/trust/memory_trust_store.hpp"

#include <gtest/gtest.h>

#include "tests/support/scripted_trust_store.hpp"

namespace tamrin {
namespace {

// A one-entry book whose fingerprint is filled with the given byte, so two calls with the same
// fill give equal books.
TrustBook book_of(std::uint8_t fill) {
  TrustBook book;
  EXPECT_EQ(book.add_or_replace({"iPad", fingerprint_of_byte(fill), 0, TrustOrigin::Code}),
            TrustBook::AddResult::Added);
  return book;
}

TEST(MemoryTrustStore, HoldsACopyOfTheLastSavedBookUntilCleared) {
  MemoryTrustStore store;
  auto empty = store.load();
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->has_value());

  TrustBook book = book_of(1);
  ASSERT_TRUE(store.save(book).ok());
  // Emptying the caller's book after saving must not change what load returns, which shows the
  // store kept its own copy.
  book.forget_all();
  auto loaded = store.load();
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  EXPECT_EQ(**loaded, book_of(1));

  ASSERT_TRUE(store.clear().ok());
  EXPECT_FALSE(store.load()->has_value());
  // Clearing an already empty store is still a success.
  EXPECT_TRUE(store.clear().ok());
}

TEST(MemoryTrustStore, RefusingStoreFailsEverySaveAndKeepsNothing) {
  // The refused save must leave load reporting no book, not an error.
  MemoryTrustStore store(true);
  auto saved = store.save(book_of(1));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), TrustStoreError::store("save", -36));
  EXPECT_EQ(display_text(saved.error()), "trust store error -36: save");
  EXPECT_EQ(debug_text(saved.error()), "Store { message: \"save\", code: -36 }");
  EXPECT_FALSE(store.load()->has_value());
}

}  // namespace
}  // namespace tamrin
