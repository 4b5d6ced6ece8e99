#include "quic/link_trace.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tamrin {
namespace {

bool trace_enabled() {
  static const bool enabled = std::getenv("TAMRIN_LINK_TRACE") != nullptr;
  return enabled;
}

void write_trace(std::string_view line) {
  std::string text = "trace ";
  text.append(line);
  text += '\n';
  // One write per line, so lines from two connections never interleave.
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

TraceSink link_trace_sink() {
  if (!trace_enabled()) {
    return {};
  }
  return write_trace;
}

}  // namespace tamrin
