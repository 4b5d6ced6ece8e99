#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/bytes.hpp"
#include "core/crypto/peer_fingerprint.hpp"
#include "core/link/pairing_transcript.hpp"
#include "core/pairing/allow_code.hpp"
#include "core/result.hpp"
#include "core/wire/message.hpp"
#include "core/wire/record_assembler.hpp"
#include "core/wire/version_range.hpp"
#include "core/wire/wire_error.hpp"
#include "tools/tamrin-padsim/pad_ceremony.hpp"

namespace tamrin::padsim {

// Fixed for one connection.
struct PadConfig {
  VersionRange versions{1, 7};
  std::uint16_t max_datagram_payload = 1200;
  // The iPad's own certificate key and the connector's, as the TLS handshake showed it.
  PeerFingerprint own_fingerprint;
  PeerFingerprint connector_fingerprint;
  // The connection's TLS exporter value ("EXPORTER-lintra-pair-v1", 32 bytes).
  Bytes32 channel_binding{};
  // The name an AllowRequest carries.
  std::string name;
};

// What the connector told the iPad.
struct PadEvent {
  struct HelloAnswered {
    HelloAck ack;
  };
  // `confirmed`: an accepting result carried the confirmation the iPad expected.
  struct PairAnswered {
    PairOutcome outcome;
    bool confirmed = false;
  };
  // The iPad has revealed its nonce and shows this code for the user to compare.
  struct AllowCodeShown {
    AllowCode code;
  };
  struct AllowAnswered {
    AllowOutcome outcome;
    bool confirmed = false;
  };
  struct PingAnswered {
    Ping ping;
  };
  struct CommandReceived {
    Bytes payload;
  };
  struct GoodbyeReceived {
    GoodbyeReason reason;
  };
  // The connector broke the protocol; the iPad has said Goodbye ProtocolError.
  struct Fault {
    std::string text;
  };

  std::variant<HelloAnswered, PairAnswered, AllowCodeShown, AllowAnswered, PingAnswered,
               CommandReceived, GoodbyeReceived, Fault>
      value;
};

// Records to put on the control stream, in order, and what happened.
struct PadOutput {
  std::vector<Bytes> records;
  std::vector<PadEvent> events;
};

// The iPad's side of one link: it opens the exchange (a ceremony, then Hello), answers the
// connector's records and keeps the link alive. Like the connector's session it does no I/O and
// reads no clock; the driver feeds it control-stream bytes with the time and sends what it
// returns.
class PadSession {
 public:
  enum class State : std::uint8_t {
    Idle,  // nothing asked yet, or a ceremony has just succeeded
    PairRequested,
    PairProved,
    AllowRequested,
    AllowRevealed,
    HelloSent,
    Established,
    Closed,
  };

  explicit PadSession(PadConfig config) : config_(std::move(config)) {}

  // The opening records; each is for the Idle state. The nonce is the iPad's fresh random value.
  Result<Bytes, WireError> request_pairing(PairMethod method, PairingKeys keys,
                                           const Bytes32& nonce);
  Result<Bytes, WireError> request_allow(const Bytes32& nonce);
  Result<Bytes, WireError> hello();

  PadOutput control_bytes(ByteView bytes, std::uint64_t now);
  // Timers: while the user compares the allow code the connector sends no Pings, so the iPad
  // sends its own, once a second.
  PadOutput poll(std::uint64_t now);

  // A front-app frame as a Command record.
  Result<Bytes, WireError> command(ByteView frame) const;
  // A version-1 pen datagram whose sample is releasing, as a PenTransition record.
  Result<Bytes, WireError> pen_transition(ByteView datagram) const;
  // Ends the link from the iPad's side.
  Bytes goodbye(GoodbyeReason reason);

  // Off: Pings go unanswered, so the connector sees a silent link.
  void set_answer_pings(bool on) { answer_pings_ = on; }

  State state() const { return state_; }
  // The version HelloAck chose; absent until the link is established.
  std::optional<std::uint8_t> version() const { return version_; }
  std::uint16_t max_datagram_payload() const { return max_datagram_payload_; }

 private:
  void dispatch(const Message& message, std::uint64_t now, PadOutput& out);
  void fault(std::string text, PadOutput& out);
  void send(const Message& message, PadOutput& out);

  PadConfig config_;
  State state_ = State::Idle;
  RecordAssembler assembler_;
  std::optional<std::uint8_t> version_;
  std::uint16_t max_datagram_payload_ = 0;
  bool answer_pings_ = true;
  // Ceremony in progress.
  PairMethod method_ = PairMethod::Code;
  std::optional<PairingKeys> keys_;
  std::optional<PairingTranscript> pairing_transcript_;
  Bytes32 own_nonce_{};
  Bytes allow_transcript_;
  std::uint64_t next_ping_time_ = 0;
  std::uint32_t next_ping_number_ = 1;
};

// "Idle", "Established", ...
std::string debug_text(PadSession::State state);

}  // namespace tamrin::padsim
