#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.hpp"
#include "core/crypto/hash.hpp"
#include "core/crypto/peer_fingerprint.hpp"
#include "core/link/link_end.hpp"
#include "core/link/session.hpp"
#include "core/link/session_action.hpp"
#include "core/wire/message.hpp"
#include "core/wire/record.hpp"

namespace tamrin {

inline void PrintTo(const SessionAction& action, std::ostream* out) {
  *out << debug_text(action);
}
inline void PrintTo(const LinkEnd& end, std::ostream* out) {
  *out << debug_text(end);
}
inline void PrintTo(Session::State state, std::ostream* out) {
  *out << debug_text(state);
}
// A record shows as its encoded bytes, type code first.
inline void PrintTo(const Message& message, std::ostream* out) {
  *out << "record";
  if (auto record = encode_record(message); record.ok()) {
    for (std::uint8_t byte : record.value()) {
      *out << ' ' << std::hex << static_cast<unsigned>(byte) << std::dec;
    }
  }
}

namespace test {

inline constexpr std::uint64_t kMillisecond = 1'000'000;
inline constexpr std::uint64_t kSecond = 1'000'000'000;
// The host clock never reads 0.
inline constexpr std::uint64_t kStart = 10 * kSecond;

inline PeerFingerprint fingerprint_filled(std::uint8_t fill) {
  PeerFingerprint fingerprint;
  fingerprint.bytes.fill(fill);
  return fingerprint;
}

inline const PeerFingerprint kConnector = fingerprint_filled(0xC0);
inline const PeerFingerprint kIpad = fingerprint_filled(0x1A);

inline Bytes binding_bytes() {
  Bytes binding(32);
  for (std::size_t i = 0; i < binding.size(); ++i) {
    binding[i] = static_cast<std::uint8_t>(0xB0 + i);
  }
  return binding;
}

inline Bytes32 filled32(std::uint8_t fill) {
  Bytes32 bytes;
  bytes.fill(fill);
  return bytes;
}

// The nonces of the ceremonies: the iPad's and the connector's.
inline const Bytes32 kIpadNonce = filled32(0x1E);
inline const Bytes32 kConnectorNonce = filled32(0xCE);
inline const std::string kIpadName = "Studio iPad";

// The iPad's commitment to `nonce`, built here from its parts: the commit label, the iPad's and
// the connector's fingerprints, the channel binding and the nonce.
inline Bytes32 commitment_to(const Bytes32& nonce, const Bytes& binding = binding_bytes()) {
  return sha256(
      {label_bytes("lintra-allow-commit-v1"), kIpad.bytes, kConnector.bytes, binding, nonce});
}

// A TLS connection from an iPad in the trust book.
inline SessionConfig trusted_config() {
  SessionConfig config;
  config.channel_binding = binding_bytes();
  config.trusted = true;
  config.own_fingerprint = kConnector;
  config.peer_fingerprint = kIpad;
  return config;
}

// A TLS connection from an iPad that has yet to pair.
inline SessionConfig untrusted_config() {
  SessionConfig config = trusted_config();
  config.trusted = false;
  return config;
}

inline Bytes record(const Message& message) {
  return encode_record(message).value();
}

// The records the iPad receives, decoded.
inline std::vector<Message> sent(const SessionActions& actions) {
  std::vector<Message> messages;
  for (const SessionAction& action : actions) {
    if (const auto* send = std::get_if<SessionAction::Send>(&action.value)) {
      messages.push_back(decode_record(send->record).value());
    }
  }
  return messages;
}

// The end reason of a batch that closed the session.
inline std::optional<LinkEnd> end_of(const SessionActions& actions) {
  if (actions.empty()) {
    return std::nullopt;
  }
  if (const auto* closed = std::get_if<SessionAction::Closed>(&actions.back().value)) {
    return closed->end;
  }
  return std::nullopt;
}

inline LinkEnd protocol_error(std::string text) {
  return LinkEnd{LinkEnd::ProtocolError{std::move(text)}};
}

// One connection driven by a fake clock, as the transport would: iPad records in, actions out.
// Every batch is checked for the rules that hold whatever the conversation: a Closed action comes
// last and only once in a session's life, and a closed session stays silent.
class Conversation {
 public:
  explicit Conversation(SessionConfig config = trusted_config())
      : session(std::move(config), now) {}

  SessionActions ipad(const Message& message) { return bytes(record(message)); }
  SessionActions bytes(ByteView chunk) { return checked(session.control_bytes(chunk, now)); }
  // Lets `duration` pass and ticks the timers.
  SessionActions wait(std::uint64_t duration) {
    now += duration;
    return checked(session.poll(now));
  }
  SessionActions admit(bool allowed) { return checked(session.admit(allowed, now)); }
  SessionActions close(GoodbyeReason reason) { return checked(session.close(reason)); }
  SessionActions transport_failed(std::string text) {
    return checked(session.transport_failed(std::move(text)));
  }
  SessionActions pair_decision(const PairDecision& decision) {
    return checked(session.pair_decision(decision, now));
  }
  SessionActions pair_verdict(const PairOutcome& verdict) {
    return checked(session.pair_verdict(verdict, now));
  }
  SessionActions allow_decision(const AllowRequestDecision& decision) {
    return checked(session.allow_decision(decision, now));
  }
  SessionActions allow_verdict(const AllowVerdict& verdict) {
    return checked(session.allow_verdict(verdict, now));
  }

  // Hello 1..7 with a 1200-byte payload, admitted.
  SessionActions establish(VersionRange versions = {1, 7}) {
    ipad(Hello{versions, 1200});
    return admit(true);
  }

  // Drives a fresh session along the usual road into `state`, at the current time.
  void reach(Session::State state) {
    using State = Session::State;
    switch (state) {
      case State::AwaitingHello:
        break;
      case State::Negotiated:
        ipad(Hello{{1, 7}, 1200});
        break;
      case State::Established:
        establish();
        break;
      case State::PairRequested:
        ipad(PairRequest{{1, 7}, PairMethod::Code, kIpadNonce});
        break;
      case State::PairChallenged:
        reach(State::PairRequested);
        pair_decision({PairDecision::Challenge{kConnectorNonce}});
        break;
      case State::PairVerifying:
        reach(State::PairChallenged);
        ipad(PairProof{filled32(0x9F)});
        break;
      case State::AllowRequested:
        ipad(AllowRequest{{1, 7}, commitment_to(kIpadNonce), kIpadName});
        break;
      case State::AllowChallenged:
        reach(State::AllowRequested);
        allow_decision({AllowRequestDecision::Challenge{kConnectorNonce}});
        break;
      case State::AllowPrompting:
        reach(State::AllowChallenged);
        ipad(AllowReveal{kIpadNonce});
        break;
      case State::Closed:
        close(GoodbyeReason::UserDisconnect);
        break;
    }
    EXPECT_EQ(session.state(), state);
  }

  std::uint64_t now = kStart;
  Session session;

 private:
  SessionActions checked(SessionActions actions) {
    if (closed_) {
      EXPECT_TRUE(actions.empty()) << "a closed session acted: " << trace_text(actions);
    }
    for (std::size_t i = 0; i < actions.size(); ++i) {
      if (std::holds_alternative<SessionAction::Closed>(actions[i].value)) {
        EXPECT_FALSE(closed_) << "a second Closed action";
        EXPECT_EQ(i + 1, actions.size()) << "actions after Closed: " << trace_text(actions);
        closed_ = true;
        EXPECT_EQ(session.state(), Session::State::Closed);
        EXPECT_EQ(*session.end(), std::get<SessionAction::Closed>(actions[i].value).end);
      }
    }
    return actions;
  }

  bool closed_ = false;
};

}  // namespace test
}  // namespace tamrin
