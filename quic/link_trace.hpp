#pragma once

#include <functional>
#include <string_view>

namespace tamrin {

// Where a connection's trace lines go; empty when tracing is off, so callers skip building them.
using TraceSink = std::function<void(std::string_view line)>;

// Writes "trace " + line to standard error when TAMRIN_LINK_TRACE exists (any value, even
// empty); the environment is read once, on first use, for the life of the process.
TraceSink link_trace_sink();

}  // namespace tamrin
