#include "core/wire/record_assembler.hpp"

#include <algorithm>
#include <cstring>

namespace tamrin {
namespace {

constexpr std::size_t kPingRecordSize = 16;

}  // namespace

void RecordAssembler::fill(ByteView chunk, std::size_t& position, std::size_t target) {
  const std::size_t n = std::min(target - size_, chunk.size() - position);
  std::memcpy(buffer_.data() + size_, chunk.data() + position, n);
  size_ += n;
  position += n;
}

void RecordAssembler::fail(WireError error) {
  error_ = error;
  size_ = 0;
  record_size_ = 0;
}

AssembledRecords RecordAssembler::push(ByteView chunk) {
  AssembledRecords result;
  if (error_) {
    result.error = error_;
    return result;
  }
  std::vector<Message>& messages = result.messages;
  std::size_t position = 0;
  while (position < chunk.size()) {
    if (size_ == 0) {
      // Records that lie whole in the chunk are decoded where they are, without a copy; the
      // decoder runs the header checks itself, in the same order.
      const ByteView rest = chunk.subspan(position);
      if (rest.size() >= kRecordHeaderSize) {
        const std::size_t record_size =
            kRecordHeaderSize + (static_cast<std::size_t>(rest[2]) | (std::size_t{rest[3]} << 8));
        if (rest.size() >= record_size) {
          // Ping-sized records are the common case; one allocation covers a chunk of them.
          if (messages.capacity() == 0)
            messages.reserve(rest.size() / kPingRecordSize + 1);
          if (auto error = decode_record_into(rest.first(record_size), messages)) {
            fail(*error);
            break;
          }
          position += record_size;
          continue;
        }
      }
    }
    if (record_size_ == 0) {
      fill(chunk, position, kRecordHeaderSize);
      if (size_ < kRecordHeaderSize)
        break;
      auto payload = check_record_header(ByteView(buffer_.data(), size_));
      if (!payload) {
        fail(payload.error());
        break;
      }
      record_size_ = kRecordHeaderSize + *payload;
    }
    fill(chunk, position, record_size_);
    if (size_ < record_size_)
      break;
    auto error = decode_record_into(ByteView(buffer_.data(), size_), messages);
    size_ = 0;
    record_size_ = 0;
    if (error) {
      fail(*error);
      break;
    }
  }
  result.error = error_;
  return result;
}

}  // namespace tamrin
