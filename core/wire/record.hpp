#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "core/wire/message.hpp"
#include "core/wire/wire_error.hpp"

namespace tamrin {

// A record is a 4-byte header (type, flags, little-endian payload length) and its payload.
inline constexpr std::size_t kRecordHeaderSize = 4;
inline constexpr std::size_t kMaxRecordPayload = 256;
inline constexpr std::size_t kMaxRecordSize = kRecordHeaderSize + kMaxRecordPayload;

// The whole record, header first, or the first field rule the message breaks. Never produces a
// record that decode_record refuses.
Result<Bytes, WireError> encode_record(const Message& message);

// Exactly one record's bytes. Checks run in a fixed order (size, type, flags, declared length,
// total length, fields in order, trailing bytes) so that a record breaking several rules always
// reports the same error. Copies only the byte fields the Message owns.
Result<Message, WireError> decode_record(ByteView record);

// As decode_record, but builds the message in place at the end of `messages`: the stream
// reader's form, sparing a move of every message.
std::optional<WireError> decode_record_into(ByteView record, std::vector<Message>& messages);

// The header checks alone, on the first 4 bytes: an assigned type, no flag bits, a declared
// payload length the type allows. Returns that length. Lets a stream reader refuse a record before
// buffering its payload.
Result<std::size_t, WireError> check_record_header(ByteView bytes);

// The wire type code of the message's record.
std::uint8_t record_type_code(const Message& message);

// "Hello", "PenTransition", ...; empty for codes that name no record type. For log lines.
std::string_view record_type_name(std::uint8_t code);

}  // namespace tamrin
