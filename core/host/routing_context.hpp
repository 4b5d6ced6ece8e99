#pragma once

#include "core/host/host_notes.hpp"
#include "core/host/input_state.hpp"
#include "core/input/input_sink.hpp"
#include "core/mapping/pen_mapping.hpp"
#include "core/receiver/arbiter.hpp"

namespace tamrin {

// The parts of the host that one routing call works on, borrowed under the host lock.
struct RoutingContext {
  Arbiter& arbiter;
  InputSink& sink;
  PenMapping& mapping;
  InputState& input;
  HostNotes& notes;
};

}  // namespace tamrin
