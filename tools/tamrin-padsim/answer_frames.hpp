#pragma once

#include <string>

#include "core/bytes.hpp"

namespace tamrin::padsim {

// One stable, greppable line for a front-app frame the connector sent (the payload of a Command
// record):
//   "frame T relative=0 mode=1 width=3840 height=2160"
//   "frame F empty" or "frame F T relative=0 mode=1 width=3840 height=2160"
//   "frame R code=1 chunk=2"
//   "frame B away=1"
// and "frame malformed hex=..." for anything these layouts do not cover.
std::string describe_connector_frame(ByteView payload);

}  // namespace tamrin::padsim
