#pragma once

namespace tamrin::padsim {

// The process exit status by outcome; --help lists them.
enum class ExitStatus : int {
  Success = 0,
  // The QUIC or TLS handshake failed or was refused, or the server fingerprint did not match.
  ConnectFailed = 1,
  Usage = 2,
  // PairResult or AllowResult refused, or its confirmation did not check out.
  PairingFailed = 3,
  // The connector said Goodbye or closed the connection before the run was over.
  ClosedByConnector = 4,
  HelloRefused = 5,
  // The connector sent something the link protocol does not allow.
  ProtocolFault = 6,
};

}  // namespace tamrin::padsim
