/*
 * Gives the debug name of an away state.
 */
#include "core/host/away_state.hpp"

namespace tamrin {

std::string debug_text(AwayState state) {
  switch (state) {
    case AwayState::Present:
      return "Present";
    case AwayState::Locked:
      return "Locked";
    case AwayState::Asleep:
      return "Asleep";
    case AwayState::SwitchedAway:
      return "SwitchedAway";
  }
  // A value outside the enumerators, such as 7, prints as "AwayState(7)".
  return "AwayState(" + std::to_string(static_cast<unsigned>(state)) + ")";
}

}  // namespace tamrin
