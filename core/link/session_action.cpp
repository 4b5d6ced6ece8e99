/*
 * Turns session actions into text for logs and tests. debug_text visits the action variant with
 * DebugForm, which writes each alternative's name and fields, printing byte fields as hex through
 * hex and nested values through their own debug_text overloads. trace_text builds the shorter
 * trace list: trace_item keeps the record type for Send and the end reason for Closed, and cuts
 * every other action's debug form down to its leading name.
 */
#include "core/link/session_action.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cctype>

namespace tamrin {
namespace {

// Each byte becomes two lower-case hex digits with no separator, so an empty view gives an empty
// string.
std::string hex(ByteView bytes) {
  return fmt::format("{:02x}", fmt::join(bytes, ""));
}

// std::visit needs an overload for every alternative of SessionAction::Value, so a new alternative
// does not compile until it gets one here.
struct DebugForm {
  std::string operator()(const SessionAction::Send& action) const {
    return fmt::format("Send({})", hex(action.record));
  }
  std::string operator()(const SessionAction::PairingRequested& action) const {
    return fmt::format("PairingRequested({})", debug_text(action.method));
  }
  std::string operator()(const SessionAction::VerifyPairing& action) const {
    // The doubled braces print literal braces around the field list.
    return fmt::format("VerifyPairing {{ method: {}, transcript: {}, proof: {} }}",
                       debug_text(action.method), hex(action.transcript), hex(action.proof));
  }
  std::string operator()(const SessionAction::Paired&) const { return "Paired"; }
  std::string operator()(const SessionAction::AllowRequested& action) const {
    const AllowRequest& request = action.request;
    return fmt::format("AllowRequested {{ versions: {}, commitment: {}, name: \"{}\" }}",
                       debug_text(request.versions), hex(request.commitment), request.name);
  }
  std::string operator()(const SessionAction::AllowPrompt& action) const {
    return fmt::format("AllowPrompt {{ code: {}, name: \"{}\" }}", debug_text(action.code),
                       action.name);
  }
  std::string operator()(const SessionAction::RequestAdmission& action) const {
    return fmt::format("RequestAdmission({})", debug_text(action.negotiated));
  }
  std::string operator()(const SessionAction::Established& action) const {
    return fmt::format("Established({})", debug_text(action.negotiated));
  }
  std::string operator()(const SessionAction::Command& action) const {
    return fmt::format("Command({})", hex(action.payload));
  }
  std::string operator()(const SessionAction::Pen& action) const {
    return fmt::format("Pen({})", hex(action.sample));
  }
  std::string operator()(const SessionAction::Closed& action) const {
    return fmt::format("Closed({})", debug_text(action.end));
  }
};

std::string trace_item(const SessionAction& action) {
  if (const auto* send = std::get_if<SessionAction::Send>(&action.value)) {
    // An encoded record always has its header; the type byte comes first.
    return fmt::format("send(0x{:02x})", send->record.empty() ? 0 : send->record.front());
  }
  if (const auto* closed = std::get_if<SessionAction::Closed>(&action.value)) {
    return fmt::format("closed({})", debug_text(closed->end));
  }
  // For example "Established(LinkNegotiated { ... })" is cut at the opening parenthesis to
  // "Established", while "Paired" has nothing to cut.
  std::string name = debug_text(action);
  auto end = name.begin();
  // The cast to unsigned char keeps isalnum defined for bytes above 127.
  while (end != name.end() && std::isalnum(static_cast<unsigned char>(*end))) {
    ++end;
  }
  name.erase(end, name.end());
  return name;
}

}  // namespace

std::string debug_text(const LinkNegotiated& negotiated) {
  return fmt::format("LinkNegotiated {{ version: {}, max_datagram_payload: {} }}",
                     negotiated.version, negotiated.max_datagram_payload);
}

std::string debug_text(const SessionAction& action) {
  return std::visit(DebugForm{}, action.value);
}

std::string trace_text(std::span<const SessionAction> actions) {
  std::string text = "[";
  for (const SessionAction& action : actions) {
    // A size above one means an item already follows the opening bracket; an empty span gives
    // "[]".
    if (text.size() > 1) {
      text += ", ";
    }
    text += trace_item(action);
  }
  text += "]";
  return text;
}

}  // namespace tamrin
