#pragma once

#include <ostream>

#include "core/wire/wire_error.hpp"

namespace tamrin {

// Lets failed expectations show the error's debug form instead of its bytes.
inline void PrintTo(const WireError& error, std::ostream* out) {
  *out << debug_text(error);
}

}  // namespace tamrin
