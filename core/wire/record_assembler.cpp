#include "core/wire/record_assembler.hpp"

#include <algorithm>
#include <cstring>

namespace tamrin {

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
  std::size_t position = 0;
  while (position < chunk.size()) {
    if (size_ == 0) {
      // Records that lie whole in the chunk are decoded where they are, without a copy.
      const ByteView rest = chunk.subspan(position);
      if (rest.size() >= kRecordHeaderSize) {
        auto payload = check_record_header(rest);
        if (!payload) {
          fail(payload.error());
          break;
        }
        const std::size_t record_size = kRecordHeaderSize + *payload;
        if (rest.size() >= record_size) {
          auto message = decode_record(rest.first(record_size));
          if (!message) {
            fail(message.error());
            break;
          }
          result.messages.push_back(std::move(*message));
          position += record_size;
          continue;
        }
        record_size_ = record_size;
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
    auto message = decode_record(ByteView(buffer_.data(), size_));
    size_ = 0;
    record_size_ = 0;
    if (!message) {
      fail(message.error());
      break;
    }
    result.messages.push_back(std::move(*message));
  }
  result.error = error_;
  return result;
}

}  // namespace tamrin
