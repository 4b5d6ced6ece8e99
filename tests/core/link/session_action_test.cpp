/*
 * Checks the text forms the link layer gives its end reasons and session actions: debug_text for a
 * single LinkEnd or SessionAction, and trace_text for a whole batch. Each test is a table of
 * values paired with the exact string expected, so rewording any formatter shows up as a string
 * mismatch. The batch test builds one action of each listed kind and fixes the compact trace form
 * the transport prints.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/link/link_end.hpp"
#include "core/link/session_action.hpp"
#include "tests/core/link/session_fixture.hpp"

namespace tamrin::test {
namespace {

// One LinkEnd paired with the exact debug string it must print as.
struct EndCase {
  LinkEnd end;
  std::string debug;
};

TEST(SessionAction, EndReasonDebugForms) {
  const EndCase cases[] = {
      {{LinkEnd::Local{GoodbyeReason::Shutdown}}, "Local(Shutdown)"},
      {{LinkEnd::PeerGoodbye{GoodbyeReason::UserDisconnect}}, "PeerGoodbye(UserDisconnect)"},
      {{LinkEnd::Refused{HelloResult::VersionUnsupported, {2, 7}}},
       "Refused { result: VersionUnsupported, peer_versions: VersionRange { low: 2, high: 7 } }"},
      {{LinkEnd::HandshakeTimeout{}}, "HandshakeTimeout"},
      {{LinkEnd::ControlTimeout{}}, "ControlTimeout"},
      {{LinkEnd::ProtocolError{"unexpected HelloAck record"}},
       "ProtocolError(\"unexpected HelloAck record\")"},
      {{LinkEnd::ControlQueueFull{}}, "ControlQueueFull"},
      {{LinkEnd::Transport{"control stream ended"}}, "Transport(\"control stream ended\")"},
      {{LinkEnd::PairingRefused{PairOutcome::wrong_code(3)}},
       "PairingRefused(WrongCode { attempts_left: 3 })"},
      {{LinkEnd::AllowRefused{AllowOutcome::expired()}}, "AllowRefused(Expired)"},
      {{LinkEnd::EncodeFailed{"HelloAck", WireError::invalid_field("versions")}},
       "EncodeFailed { record: HelloAck, error: InvalidField(\"versions\") }"},
  };
  // EXPECT_EQ rather than ASSERT_EQ lets the loop report every mismatching case, not just the
  // first.
  for (const EndCase& c : cases) {
    EXPECT_EQ(debug_text(c.end), c.debug);
  }
}

// The transport prints each batch like this after the control bytes that caused it.
TEST(SessionAction, TraceFormOfABatch) {
  // In the trace, a Send shows only its record's type byte as send(0x..), Closed shows its end
  // reason, and every other action shows just its kind name, whatever it carries.
  const SessionActions actions = {
      {SessionAction::Send{record(HelloAck{HelloResult::Accepted, 7, {1, 7}, 1200})}},
      {SessionAction::Established{LinkNegotiated{7, 1200}}},
      {SessionAction::RequestAdmission{LinkNegotiated{7, 1200}}},
      {SessionAction::PairingRequested{PairMethod::Code}},
      {SessionAction::VerifyPairing{PairMethod::Qr, {}, {}}},
      {SessionAction::Paired{}},
      {SessionAction::AllowRequested{AllowRequest{{7, 7}, {}, "iPad"}}},
      {SessionAction::AllowPrompt{AllowCode{0x0A1B2C3D}, "iPad"}},
      {SessionAction::Command{{1, 2}}},
      {SessionAction::Pen{{}}},
      {SessionAction::Send{record(Goodbye{GoodbyeReason::ProtocolError})}},
      {SessionAction::Closed{LinkEnd{LinkEnd::ProtocolError{"unexpected Pong record"}}}},
  };
  EXPECT_EQ(trace_text(actions),
            "[send(0x02), Established, RequestAdmission, PairingRequested, VerifyPairing, Paired, "
            "AllowRequested, AllowPrompt, Command, Pen, send(0x05), "
            "closed(ProtocolError(\"unexpected Pong record\"))]");
  // An empty batch prints as bare brackets, not as an empty string.
  EXPECT_EQ(trace_text({}), "[]");
}

TEST(SessionAction, ActionDebugForms) {
  // Unlike the trace form, debug_text shows payloads: a Send prints its whole encoded record, a
  // Command prints its bytes in lowercase hex, and an AllowCode prints its eight hex digits as two
  // groups of four joined by a dash.
  const std::pair<SessionAction, std::string> cases[] = {
      {{SessionAction::Send{record(Goodbye{GoodbyeReason::Timeout})}}, "Send(0500010002)"},
      {{SessionAction::PairingRequested{PairMethod::Qr}}, "PairingRequested(Qr)"},
      {{SessionAction::AllowPrompt{AllowCode{0x0A1B2C3D}, "Studio"}},
       "AllowPrompt { code: AllowCode(0A1B-2C3D), name: \"Studio\" }"},
      {{SessionAction::RequestAdmission{LinkNegotiated{7, 1200}}},
       "RequestAdmission(LinkNegotiated { version: 7, max_datagram_payload: 1200 })"},
      {{SessionAction::Command{{0xAB, 0x01}}}, "Command(ab01)"},
      {{SessionAction::Closed{LinkEnd{LinkEnd::HandshakeTimeout{}}}}, "Closed(HandshakeTimeout)"},
  };
  // Each row is checked on its own, so one wrong form does not hide the others.
  for (const auto& [action, text] : cases) {
    EXPECT_EQ(debug_text(action), text);
  }
}

}  // namespace
}  // namespace tamrin::test
