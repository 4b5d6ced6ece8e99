#pragma once

#include <cstdint>
#include <deque>

#include "core/bytes.hpp"
#include "core/frames/pen_datagram.hpp"
#include "core/frames/pen_sample.hpp"

namespace tamrin::padsim {

enum class DatagramForm : std::uint8_t { V1 = 1, V2 = 2 };

// Numbers the pen datagrams of one link from 1 and, for version 2, repeats the samples of the
// last three datagrams that are at most 50 ms older than the current one, so that the connector
// can make good a lost datagram.
class PenStream {
 public:
  // `max_payload`: the largest datagram HelloAck allowed; version 2 leaves out history entries
  // that would make a datagram larger.
  explicit PenStream(DatagramForm form, std::size_t max_payload = kPenDatagramMaxSize)
      : form_(form), max_payload_(max_payload) {}

  // The next datagram carrying `sample`, stamped `timestamp` (nanoseconds of the sender's
  // monotonic clock; never earlier than the previous one).
  Bytes next(const PenSampleBytes& sample, std::uint64_t timestamp);

  // The sequence number the last datagram carried; 0 before the first.
  std::uint64_t last_sequence() const { return sequence_; }

 private:
  DatagramForm form_;
  std::size_t max_payload_;
  std::uint64_t sequence_ = 0;
  // The latest datagrams' samples, newest first.
  std::deque<PenHistoryEntry> recent_;
};

}  // namespace tamrin::padsim
