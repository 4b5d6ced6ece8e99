/*
 * Builds this thread's character break iterator with root-locale rules on the thread's first call,
 * then returns it; if that build fails, the thread keeps null.
 */
#include "core/wire/grapheme_iterator.hpp"

#include <unicode/locid.h>

#include <memory>

namespace tamrin {

icu::BreakIterator* thread_grapheme_iterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
      made.reset();
    return made;
  }();
  return iterator.get();
}

}  // namespace tamrin
