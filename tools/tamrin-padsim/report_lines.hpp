#pragma once

#include <string>

#include "core/wire/message.hpp"

namespace tamrin::padsim {

// The lines printed for the connector's answers: the record name, "code=" with the wire code,
// the member's name and its detail, so a test can grep for either the code or the name.

// "hello-ack result=0 Accepted version=7 versions=1-7 max-datagram=1200"
std::string hello_ack_line(const HelloAck& ack);
// "pair-result code=1 WrongCode attempts_left=4", "pair-result code=0 Accepted confirmed=yes"
std::string pair_result_line(const PairOutcome& outcome, bool confirmed);
// "allow-result code=4 CoolingDown seconds=10", "allow-result code=0 Accepted confirmed=yes"
std::string allow_result_line(const AllowOutcome& outcome, bool confirmed);
// "goodbye reason=5 Shutdown"
std::string goodbye_line(GoodbyeReason reason);

}  // namespace tamrin::padsim
