#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "core/bytes.hpp"
#include "core/wire/results.hpp"
#include "core/wire/version_range.hpp"

namespace tamrin {

// One control record each. Field names follow the record layouts; 32-byte values are fixed
// arrays, so only names, command payloads and pen transitions own heap memory.

// The iPad opens a link.
struct Hello {
  VersionRange versions;
  std::uint16_t max_datagram_payload = 0;

  friend bool operator==(const Hello&, const Hello&) = default;
};

// The connector's answer to Hello. An accepting one names a version and a payload of at least
// 56 bytes; a refusing one has chosen_version 0 and max_datagram_payload 0.
struct HelloAck {
  HelloResult result = HelloResult::Accepted;
  std::uint8_t chosen_version = 0;
  VersionRange versions;
  std::uint16_t max_datagram_payload = 0;

  friend bool operator==(const HelloAck&, const HelloAck&) = default;
};

// Keep-alive; a Pong echoes the Ping's fields unchanged.
struct Ping {
  std::uint32_t number = 0;
  // The sender's monotonic clock in nanoseconds.
  std::uint64_t send_time = 0;

  friend bool operator==(const Ping&, const Ping&) = default;
};

struct Pong {
  std::uint32_t number = 0;
  std::uint64_t send_time = 0;

  friend bool operator==(const Pong&, const Pong&) = default;
};

struct Goodbye {
  GoodbyeReason reason = GoodbyeReason::UserDisconnect;

  friend bool operator==(const Goodbye&, const Goodbye&) = default;
};

// One opaque front-app frame, 1 to 256 bytes.
struct Command {
  Bytes payload;

  friend bool operator==(const Command&, const Command&) = default;
};

struct PairRequest {
  VersionRange versions;
  PairMethod method = PairMethod::Code;
  Bytes32 nonce{};

  friend bool operator==(const PairRequest&, const PairRequest&) = default;
};

struct PairChallenge {
  // The negotiated pairing version, never 0.
  std::uint8_t version = 0;
  Bytes32 nonce{};

  friend bool operator==(const PairChallenge&, const PairChallenge&) = default;
};

struct PairProof {
  Bytes32 proof{};

  friend bool operator==(const PairProof&, const PairProof&) = default;
};

struct PairResult {
  PairOutcome outcome;

  friend bool operator==(const PairResult&, const PairResult&) = default;
};

// A pen release carried on the control stream: one complete 56-byte version-1 pen datagram.
struct PenTransition {
  Bytes datagram;

  friend bool operator==(const PenTransition&, const PenTransition&) = default;
};

struct AllowRequest {
  VersionRange versions;
  Bytes32 commitment{};
  // The iPad's display name: 1 to 64 bytes of UTF-8, unchanged by clean_display_name.
  std::string name;

  friend bool operator==(const AllowRequest&, const AllowRequest&) = default;
};

struct AllowChallenge {
  std::uint8_t version = 0;
  Bytes32 nonce{};

  friend bool operator==(const AllowChallenge&, const AllowChallenge&) = default;
};

// The nonce that opens the iPad's commitment.
struct AllowReveal {
  Bytes32 nonce{};

  friend bool operator==(const AllowReveal&, const AllowReveal&) = default;
};

struct AllowResult {
  AllowOutcome outcome;

  friend bool operator==(const AllowResult&, const AllowResult&) = default;
};

// One decoded control record.
using Message = std::variant<Hello, HelloAck, Ping, Pong, Goodbye, Command, PairRequest,
                             PairChallenge, PairProof, PairResult, PenTransition, AllowRequest,
                             AllowChallenge, AllowReveal, AllowResult>;

}  // namespace tamrin
