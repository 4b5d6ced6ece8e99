#pragma once

#include <unicode/brkiter.h>

namespace tamrin {

// This thread's extended-grapheme-cluster iterator, or null when ICU cannot build one. Building
// one loads and parses its rules, which costs far more than one use, and an ICU iterator is not
// safe to share between threads, so each thread keeps its own.
icu::BreakIterator* thread_grapheme_iterator();

}  // namespace tamrin
