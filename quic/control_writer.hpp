#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "core/bytes.hpp"

namespace tamrin {

// The writer of the control stream's sending half, without the stream: its queue of records and
// how far they have been handed to the stream and acknowledged. A record's write is complete
// once the stack has taken all of its bytes, so a burst of answers is limited by how fast we
// write, not by the iPad's round trip. The QUIC stack does not copy stream data, so written
// bytes stay here until the iPad acknowledges them. Nothing in QUIC bounds how many: the stack
// counts stream data acknowledged only from the front, so an iPad that withholds one early
// acknowledgement while acknowledging later packets keeps the congestion window open and every
// later record here. The session transport caps them.
class ControlWriter {
 public:
  static constexpr std::size_t kCapacity = 4;

  // Takes a record unless four wait to be written or the writer has ended.
  bool push(Bytes record);
  // After a stream failure: the queue refuses every record from now on.
  void end() { ended_ = true; }
  bool ended() const { return ended_; }
  // Records not yet wholly written.
  std::size_t size() const { return records_.size() - written_; }
  bool has_room() const { return !ended_ && size() < kCapacity; }
  // Records kept, written or not, until acknowledged.
  std::size_t held() const { return records_.size(); }
  // Records wholly written and not yet acknowledged.
  std::size_t unacknowledged() const { return written_; }

  // The bytes not yet handed to the stream, in order.
  std::vector<ByteView> unsent() const;
  // `n` more bytes have been handed to the stream; returns how many writes that completed.
  std::size_t sent(std::size_t n);
  // The stream's bytes up to `end` are acknowledged and no longer needed.
  void acknowledged(std::uint64_t end);

 private:
  // Written records first, then those waiting to be written.
  std::deque<Bytes> records_;
  std::size_t written_ = 0;
  // Stream offset of the first record's first byte.
  std::uint64_t front_offset_ = 0;
  // Stream offset just past the last wholly written record.
  std::uint64_t written_end_ = 0;
  std::uint64_t sent_offset_ = 0;
  bool ended_ = false;
};

}  // namespace tamrin
