#pragma once

#include <variant>

#include "core/bytes.hpp"
#include "core/wire/results.hpp"

namespace tamrin {

// What the host, the allow ceremony and the listener ask of one live connection.
struct ConnectionEvent {
  // One front-app frame, sent as a Command record once the session is established.
  struct SendCommand {
    Bytes payload;
  };
  // End the link with a Goodbye of this reason.
  struct CloseWith {
    GoodbyeReason reason;
  };
  // The user allowed the iPad.
  struct AllowAccept {};
  // The allow request ended otherwise; closes the link when no prompt is open on it.
  struct AllowRefuse {
    AllowOutcome outcome;
  };

  std::variant<SendCommand, CloseWith, AllowAccept, AllowRefuse> value;
};

}  // namespace tamrin
