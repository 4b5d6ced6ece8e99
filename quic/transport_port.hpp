#pragma once

namespace tamrin {

// What the QUIC driver does for the session transport.
class TransportPort {
 public:
  virtual ~TransportPort() = default;

  // Take the connection out of the listener's registry and live count.
  virtual void leave_registry() = 0;
  // The last records are with the writer: after the grace period, close the QUIC connection
  // with application error code 0.
  virtual void finish() = 0;
};

}  // namespace tamrin
