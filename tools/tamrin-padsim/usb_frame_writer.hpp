#pragma once

#include <asio.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

#include "core/bytes.hpp"

namespace tamrin::padsim {

// Frames on the iPad's side of a cable stream: each payload goes out behind its length, in
// order, one write at a time. The frames are small, so a queue is all the pacing they need; its
// length tells a sender that wants to go as fast as the stream takes how far ahead it is.
class UsbFrameWriter {
 public:
  // Called once, on the first write that fails; nothing is written after it.
  using Failed = std::function<void(const asio::error_code&)>;

  UsbFrameWriter(asio::ip::tcp::socket& socket, Failed failed);

  // An empty payload is not a frame and is skipped.
  void send(ByteView payload);
  // Frames not yet written whole, the one being written included.
  std::size_t queued() const { return writes_.size(); }
  // No more writes and no more calls of `failed`, also for writes under way.
  void stop() { stopped_ = true; }

 private:
  void write_next();

  asio::ip::tcp::socket& socket_;
  Failed failed_;
  std::deque<std::shared_ptr<Bytes>> writes_;
  bool stopped_ = false;
};

}  // namespace tamrin::padsim
