#pragma once

#include <asio.hpp>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "connector/headless/command_line.hpp"
#include "connector/host/host.hpp"
#include "connector/runtime.hpp"
#include "core/crypto/link_identity.hpp"
#include "core/result.hpp"
#include "core/trust/shared_trust_state.hpp"

namespace tamrin {

// A start-up step of the run that failed: its message word ("listen", "addr") and the cause.
struct HeadlessFailure {
  std::string_view word;
  std::string cause;
};

// 127.0.0.1 with --loopback, else every IPv4 interface; the port is the --port value.
asio::ip::udp::endpoint listening_address(const HeadlessOptions& options);

// The headless runner: listens for iPads, opens a code-pairing offer, writes the "port=",
// "fingerprint=", "code=" and "qr=" lines to `out` at once, runs the host tasks for
// options.seconds, then releases held input, closes the listener and waits for it. The listener
// runs on the runtime's links worker, the host tasks on its tasks worker. The caller blocks here.
// A failure before the run starts is returned, and the caller ends the process on it.
Result<void, HeadlessFailure> run_headless(Runtime& runtime, const HeadlessOptions& options,
                                           std::shared_ptr<const LinkIdentity> identity,
                                           std::shared_ptr<SharedTrustState> trust,
                                           std::shared_ptr<Host> host, std::ostream& out);

}  // namespace tamrin
