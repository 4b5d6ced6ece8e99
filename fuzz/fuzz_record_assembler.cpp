// Properties of the record assembler: whatever the chunking, a stream yields the same messages
// and the same error as record-by-record decoding of the whole stream; the buffer never holds a
// whole record or more than 259 bytes; a failed assembler stays failed and yields nothing more.
//
// Input layout: byte 0 gives n (1 to 8), the next n bytes are chunk sizes used in turn (0 means an
// empty push), the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/wire/record_assembler.hpp"

namespace tamrin {
namespace {

// The stream cut record by record with the one-record decoder.
AssembledRecords reference(ByteView stream) {
  AssembledRecords result;
  std::size_t position = 0;
  while (stream.size() - position >= kRecordHeaderSize) {
    const ByteView rest = stream.subspan(position);
    auto payload = check_record_header(rest);
    if (!payload) {
      result.error = payload.error();
      break;
    }
    const std::size_t record_size = kRecordHeaderSize + *payload;
    if (rest.size() < record_size)
      break;
    auto message = decode_record(rest.first(record_size));
    if (!message) {
      result.error = message.error();
      break;
    }
    result.messages.push_back(std::move(*message));
    position += record_size;
  }
  return result;
}

}  // namespace
}  // namespace tamrin

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamrin;
  if (size == 0)
    return 0;
  const std::size_t size_count = std::min<std::size_t>(size - 1, (data[0] & 7) + 1);
  const ByteView sizes(data + 1, size_count);
  const ByteView stream(data + 1 + size_count, size - 1 - size_count);

  const AssembledRecords expected = reference(stream);

  RecordAssembler assembler;
  std::vector<Message> messages;
  std::optional<WireError> error;
  std::size_t position = 0;
  bool last_was_empty = false;
  // One push more than the stream needs, so that a failed assembler is always asked again.
  for (std::size_t turn = 0; position < stream.size() || !last_was_empty; ++turn) {
    std::size_t want = sizes.empty() ? stream.size() : sizes[turn % sizes.size()];
    if (want == 0 && last_was_empty && position < stream.size())
      want = 1;
    const std::size_t n = std::min(want, stream.size() - position);
    AssembledRecords pushed = assembler.push(stream.subspan(position, n));
    position += n;
    last_was_empty = n == 0;
    if (error && (!pushed.messages.empty() || pushed.error != error))
      __builtin_trap();
    for (auto& message : pushed.messages) {
      messages.push_back(std::move(message));
    }
    error = pushed.error;
    if (assembler.buffered() >= kMaxRecordSize || (error && assembler.buffered() != 0))
      __builtin_trap();
  }
  if (messages != expected.messages || error != expected.error)
    __builtin_trap();
  return 0;
}
