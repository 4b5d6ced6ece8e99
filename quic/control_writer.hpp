#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "core/bytes.hpp"

namespace tamrin {

// The writer of the control stream's sending half, without the stream: its queue of records and
// how far they have been handed to the stream and acknowledged. The QUIC stack does not copy
// stream data, so a record stays here until the iPad has acknowledged all of it; only then is
// its write complete. That keeps what one connection holds for sending to the queue's four
// records, however slowly the iPad acknowledges.
class ControlWriter {
 public:
  static constexpr std::size_t kCapacity = 4;

  // Takes a record unless the queue is full or the writer has ended.
  bool push(Bytes record);
  // After a stream failure: the queue refuses every record from now on.
  void end() { ended_ = true; }
  bool ended() const { return ended_; }
  std::size_t size() const { return records_.size(); }
  bool has_room() const { return !ended_ && records_.size() < kCapacity; }

  // The bytes not yet handed to the stream, in order.
  std::vector<ByteView> unsent() const;
  // `n` more bytes have been handed to the stream.
  void sent(std::size_t n);
  // The stream's bytes up to `end` are acknowledged; returns how many records that completed.
  std::size_t acknowledged(std::uint64_t end);

 private:
  std::deque<Bytes> records_;
  // Stream offset of the first record's first byte.
  std::uint64_t front_offset_ = 0;
  std::uint64_t sent_offset_ = 0;
  bool ended_ = false;
};

}  // namespace tamrin
