/*
 * Renders a LinkEnd as readable text for logs. DebugForm has one call operator per alternative of
 * LinkEnd::Value, and debug_text passes it to std::visit. Each operator prints the alternative's
 * name, and for alternatives with fields it prints those fields too, using the debug_text
 * overloads for the wire types.
 */
#include "core/link/link_end.hpp"

#include <fmt/format.h>

namespace tamrin {
namespace {

// Needs one overload for each alternative of LinkEnd::Value; if one is missing, std::visit does
// not compile.
struct DebugForm {
  std::string operator()(const LinkEnd::Local& end) const {
    return fmt::format("Local({})", debug_text(end.reason));
  }
  std::string operator()(const LinkEnd::PeerGoodbye& end) const {
    return fmt::format("PeerGoodbye({})", debug_text(end.reason));
  }
  std::string operator()(const LinkEnd::Refused& end) const {
    // The doubled braces are fmt's escape for literal braces, so this prints "Refused { result:
    // ..., peer_versions: ... }".
    return fmt::format("Refused {{ result: {}, peer_versions: {} }}", debug_text(end.result),
                       debug_text(end.peer_versions));
  }
  std::string operator()(const LinkEnd::HandshakeTimeout&) const { return "HandshakeTimeout"; }
  std::string operator()(const LinkEnd::ControlTimeout&) const { return "ControlTimeout"; }
  std::string operator()(const LinkEnd::ProtocolError& end) const {
    // The text is quoted as it is, with nothing inside it escaped.
    return fmt::format("ProtocolError(\"{}\")", end.text);
  }
  std::string operator()(const LinkEnd::ControlQueueFull&) const { return "ControlQueueFull"; }
  std::string operator()(const LinkEnd::Transport& end) const {
    return fmt::format("Transport(\"{}\")", end.text);
  }
  std::string operator()(const LinkEnd::PairingRefused& end) const {
    return fmt::format("PairingRefused({})", debug_text(end.outcome));
  }
  std::string operator()(const LinkEnd::AllowRefused& end) const {
    return fmt::format("AllowRefused({})", debug_text(end.outcome));
  }
  std::string operator()(const LinkEnd::EncodeFailed& end) const {
    return fmt::format("EncodeFailed {{ record: {}, error: {} }}", end.record,
                       debug_text(end.error));
  }
};

}  // namespace

std::string debug_text(const LinkEnd& end) {
  return std::visit(DebugForm{}, end.value);
}

}  // namespace tamrin
