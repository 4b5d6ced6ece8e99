#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/bytes.hpp"
#include "core/wire/message.hpp"
#include "core/wire/record.hpp"
#include "core/wire/wire_error.hpp"

namespace tamrin {

// What one push completed: the records in stream order, then the failure if one ended the stream.
struct AssembledRecords {
  std::vector<Message> messages;
  std::optional<WireError> error;
};

// Cuts the control stream into records. A header is checked before any of its payload is kept, so
// at most one record (260 bytes) is ever buffered whatever length a peer announces. The first
// failure is final: the stream cannot be resynchronised, so every later push answers with it.
class RecordAssembler {
 public:
  // Any chunk size, including empty.
  AssembledRecords push(ByteView chunk);

  const std::optional<WireError>& error() const { return error_; }
  // Bytes of the partial record kept for the next push.
  std::size_t buffered() const { return size_; }

 private:
  // Moves bytes from `chunk` at `position` into the buffer until it holds `target` bytes.
  void fill(ByteView chunk, std::size_t& position, std::size_t target);
  void fail(WireError error);

  std::array<std::uint8_t, kMaxRecordSize> buffer_{};
  std::size_t size_ = 0;
  // Header plus declared payload once the buffered header has passed its checks; 0 before.
  std::size_t record_size_ = 0;
  std::optional<WireError> error_;
};

}  // namespace tamrin
