/*
 * Turns the connector's answer records into one report line each: the record name, the numeric
 * wire code and its name, then the detail only some kinds carry. Names come from the tables below,
 * indexed by the code, or from debug_text. Pair and allow results also end with the confirmation
 * state when accepted.
 */
#include "tools/tamrin-padsim/report_lines.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace tamrin::padsim {
namespace {

// Indexed by outcome.code(), so the order must follow the wire codes; at() throws
// std::out_of_range for a code past the end instead of reading beyond the table.
constexpr std::array<std::string_view, 7> kPairNames{
    "Accepted", "WrongCode",          "NoOffer",      "LockedOut",
    "BookFull", "VersionUnsupported", "StorageFailed"};
// A separate table because the codes differ per record: "BookFull" is code 4 for a pair result but
// 6 here.
constexpr std::array<std::string_view, 9> kAllowNames{
    "Accepted", "Declined",           "Busy",         "NotListening", "CoolingDown", "Expired",
    "BookFull", "VersionUnsupported", "StorageFailed"};

// Only an accepted outcome has a confirmation to report; any other gets an empty suffix, so its
// line ends at its detail.
std::string confirmation(bool accepted, bool confirmed) {
  if (!accepted)
    return "";
  return confirmed ? " confirmed=yes" : " confirmed=no";
}

}  // namespace

std::string hello_ack_line(const HelloAck& ack) {
  return fmt::format("hello-ack result={} {} version={} versions={}-{} max-datagram={}",
                     static_cast<int>(ack.result), debug_text(ack.result), ack.chosen_version,
                     ack.versions.low, ack.versions.high, ack.max_datagram_payload);
}

std::string pair_result_line(const PairOutcome& outcome, bool confirmed) {
  std::string line =
      fmt::format("pair-result code={} {}", outcome.code(), kPairNames.at(outcome.code()));
  // Only these kinds carry a detail: attempts_left for WrongCode and seconds for LockedOut.
  if (outcome.kind() == PairOutcome::Kind::WrongCode)
    line += fmt::format(" attempts_left={}", outcome.attempts_left());
  if (outcome.kind() == PairOutcome::Kind::LockedOut)
    line += fmt::format(" seconds={}", outcome.seconds());
  return line + confirmation(outcome.is_accepted(), confirmed);
}

std::string allow_result_line(const AllowOutcome& outcome, bool confirmed) {
  std::string line =
      fmt::format("allow-result code={} {}", outcome.code(), kAllowNames.at(outcome.code()));
  if (outcome.kind() == AllowOutcome::Kind::CoolingDown)
    line += fmt::format(" seconds={}", outcome.seconds());
  return line + confirmation(outcome.is_accepted(), confirmed);
}

std::string goodbye_line(GoodbyeReason reason) {
  return fmt::format("goodbye reason={} {}", static_cast<int>(reason), debug_text(reason));
}

}  // namespace tamrin::padsim
