/*
 * Decodes the frames the iPad sends and encodes the frames sent back. decode_front_app_frame
 * checks the magic, then dispatches on the first byte to one decoder per type. Each decoder checks
 * the exact length, the version byte and every field's range, and only then copies text into the
 * matching FrontAppFrame alternative; C and M skip the version check because their byte 4 holds a
 * kind or a form. Multi-byte numbers are read little-endian. Each encoder starts with frame_start
 * and appends its fields in a fixed order.
 */
#include "core/frames/front_app_frame.hpp"

#include "core/wire/wire_writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/frames/front_app_text.hpp"
#include "core/wire/display_name.hpp"

namespace tamrin {
namespace {

constexpr std::uint8_t kFrameVersion = 1;
// Caps the one-byte payload length of a C frame; kind 1 identifiers are also held to
// kMaxIdentifierBytes.
constexpr std::size_t kMaxKeyGroupPayload = 128;
constexpr std::size_t kMaxShortcutName = 64;
constexpr std::uint16_t kSpaceKeyCode = 49;
// Key codes above this, and the modifier range below, are rejected in C kind 2.
constexpr std::uint16_t kLargestKeyCode = 127;
// The modifier keys themselves (Command, Shift, Caps Lock, Option, Control, Function...) are
// expressed through modifier changes, never pressed as keys.
constexpr std::uint16_t kFirstModifierKey = 54;
constexpr std::uint16_t kLastModifierKey = 63;
// Modifier bytes must be below this, so only five flag bits may be set.
constexpr std::uint8_t kModifierLimit = 32;
constexpr std::size_t kMaxRecordFirstText = 48;
constexpr std::size_t kMaxRecordSecondText = 24;
// Largest magnitude either scroll velocity may have.
constexpr float kMaxScrollVelocity = 64;
constexpr float kMinScale = 0.25F;
constexpr float kMaxScale = 3;
constexpr float kMinDisplaySide = 64;
constexpr float kMaxDisplaySide = 8192;

using Decoded = Result<FrontAppFrame, WireError>;

// Little-endian: bytes 0x31 0x00 read as 49. Callers check the length first, so offset + 1 is in
// range.
std::uint16_t u16_at(ByteView bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::uint32_t u32_at(ByteView bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(u16_at(bytes, offset)) |
         (static_cast<std::uint32_t>(u16_at(bytes, offset + 2)) << 16);
}

// Reinterprets the little-endian bits as an IEEE float by copying them, which also carries NaN and
// infinity through for the callers to reject.
float f32_at(ByteView bytes, std::size_t offset) {
  const std::uint32_t raw = u32_at(bytes, offset);
  float value;
  std::memcpy(&value, &raw, sizeof value);
  return value;
}

// A view into the frame, with no copy; callers turn it into std::string before the frame buffer
// can go away.
std::string_view text_at(ByteView bytes, std::size_t offset, std::size_t length) {
  return {reinterpret_cast<const char*>(bytes.data()) + offset, length};
}

bool is_flag(std::uint8_t value) {
  return value <= 1;
}

// Every encoded reply begins with the magic and version 1.
Bytes frame_start(char letter) {
  Bytes out;
  put_u32(out, front_app_magic(letter));
  out.push_back(kFrameVersion);
  return out;
}

// Every frame but C carries version 1 in byte 4.
Result<void, WireError> check_version(ByteView bytes) {
  if (bytes[4] != kFrameVersion)
    return Err{WireError::unsupported_version(bytes[4])};
  return {};
}

// Layout: magic, kind in byte 4, payload length n in byte 5, then n payload bytes; for example a
// key press is 6 + 3 = 9 bytes.
Decoded decode_key_group(ByteView bytes) {
  if (bytes.size() < 6)
    return Err{WireError::wrong_length(6, bytes.size())};
  const std::uint8_t kind = bytes[4];
  const std::size_t n = bytes[5];
  if (n > kMaxKeyGroupPayload)
    return Err{WireError::payload_too_large(n, kMaxKeyGroupPayload)};
  if (bytes.size() != 6 + n)
    return Err{WireError::wrong_length(6 + n, bytes.size())};
  const ByteView payload = bytes.subspan(6);
  // Kinds other than 1 and 5 have one exact payload length, checked through this helper.
  const auto needs_length = [&](std::size_t wanted) -> Result<void, WireError> {
    if (n != wanted)
      return Err{WireError::invalid_field("length")};
    return {};
  };

  switch (kind) {
    case 1: {
      const std::string_view identifier = text_at(payload, 0, n);
      if (!is_valid_identifier(identifier))
        return Err{WireError::invalid_field("identifier")};
      return FrontAppFrame{AppLaunch{std::string(identifier)}};
    }
    case 2: {
      if (auto length = needs_length(3); !length)
        return Err{length.error()};
      // Key code little-endian in payload bytes 0 and 1, modifiers in byte 2.
      const std::uint16_t key_code = u16_at(payload, 0);
      if (key_code > kLargestKeyCode ||
          (key_code >= kFirstModifierKey && key_code <= kLastModifierKey))
        return Err{WireError::invalid_field("key code")};
      if (payload[2] >= kModifierLimit)
        return Err{WireError::invalid_field("modifiers")};
      return FrontAppFrame{KeyCommand{KeyPress{key_code, payload[2]}}};
    }
    case 3:
      if (auto length = needs_length(2); !length)
        return Err{length.error()};
      if (payload[0] >= kModifierLimit)
        return Err{WireError::invalid_field("modifiers")};
      if (!is_flag(payload[1]))
        return Err{WireError::invalid_field("pressed")};
      return FrontAppFrame{KeyCommand{ModifierChange{payload[0], payload[1] == 1}}};
    case 4:
      if (auto length = needs_length(0); !length)
        return Err{length.error()};
      return FrontAppFrame{KeyCommand{SecondaryClick{}}};
    // A shortcut name must be non-empty, at most kMaxShortcutName bytes and valid UTF-8.
    case 5: {
      const std::string_view name = text_at(payload, 0, n);
      if (n == 0 || n > kMaxShortcutName || !is_valid_utf8(name))
        return Err{WireError::invalid_field("name")};
      return FrontAppFrame{KeyCommand{NamedShortcut{std::string(name)}}};
    }
    // Only the space key code may be held; any other code fails even if it is in range.
    case 6:
      if (auto length = needs_length(3); !length)
        return Err{length.error()};
      if (u16_at(payload, 0) != kSpaceKeyCode)
        return Err{WireError::invalid_field("key code")};
      if (!is_flag(payload[2]))
        return Err{WireError::invalid_field("pressed")};
      return FrontAppFrame{KeyCommand{SpaceHold{payload[2] == 1}}};
    default:
      return Err{WireError::invalid_field("kind")};
  }
}

// Layout: magic, version, kind in byte 5, argument in byte 6, identifier length in byte 7,
// identifier from byte 8.
Decoded decode_e(ByteView bytes) {
  if (bytes.size() < 9)
    return Err{WireError::wrong_length(9, bytes.size())};
  if (auto version = check_version(bytes); !version)
    return Err{version.error()};
  const std::uint8_t kind = bytes[5];
  const std::uint8_t argument = bytes[6];
  if (kind < 1 || kind > 3)
    return Err{WireError::invalid_field("kind")};
  // Kind 3 allows arguments 0 to 15; kinds 1 and 2 allow only 0.
  if (argument >= (kind == 3 ? 16 : 1))
    return Err{WireError::invalid_field("argument")};
  const std::size_t n = bytes[7];
  if (bytes.size() != 8 + n)
    return Err{WireError::wrong_length(8 + n, bytes.size())};
  const std::string_view identifier = text_at(bytes, 8, n);
  if (!is_valid_identifier(identifier))
    return Err{WireError::invalid_field("identifier")};
  return FrontAppFrame{EFrame{kind, argument, std::string(identifier)}};
}

// Layout: magic, version, reserved zero in byte 5, tag as a little-endian u32 in bytes 6 to 9,
// text lengths a and b in bytes 10 and 11, then both texts; a = 5 and b = 3 make a 20-byte frame.
Decoded decode_front_app_record(ByteView bytes) {
  if (bytes.size() < 12)
    return Err{WireError::wrong_length(12, bytes.size())};
  if (auto version = check_version(bytes); !version)
    return Err{version.error()};
  if (bytes[5] != 0)
    return Err{WireError::reserved_bits_set()};
  const std::size_t a = bytes[10];
  const std::size_t b = bytes[11];
  if (a > kMaxRecordFirstText || b > kMaxRecordSecondText)
    return Err{WireError::invalid_field("length")};
  if (bytes.size() != 12 + a + b)
    return Err{WireError::wrong_length(12 + a + b, bytes.size())};
  const std::string_view first = text_at(bytes, 12, a);
  const std::string_view second = text_at(bytes, 12 + a, b);
  // Tag sequences, controls, noncharacter-free typing rules and similar are decided by
  // is_clean_front_app_text, not here.
  if (!is_clean_front_app_text(first) || !is_clean_front_app_text(second))
    return Err{WireError::invalid_field("text")};
  return FrontAppFrame{FrontAppRecord{u32_at(bytes, 6), std::string(first), std::string(second)}};
}

// A fixed six-byte frame whose only payload byte is reserved and must be zero.
Decoded decode_away_watch(ByteView bytes) {
  if (bytes.size() != 6)
    return Err{WireError::wrong_length(6, bytes.size())};
  if (auto version = check_version(bytes); !version)
    return Err{version.error()};
  if (bytes[5] != 0)
    return Err{WireError::reserved_bits_set()};
  return FrontAppFrame{AwayWatch{}};
}

bool all_zero(ByteView bytes) {
  for (std::uint8_t byte : bytes) {
    if (byte != 0)
      return false;
  }
  return true;
}

// Byte 4 is the form, not a version: form 1 is 20 bytes, form 2 is 24. Both hold relative in byte
// 5 and scale, width and height as floats at 8, 12 and 16.
Decoded decode_display_geometry(ByteView bytes) {
  if (bytes.size() < 6)
    return Err{WireError::wrong_length(20, bytes.size())};
  const std::uint8_t form = bytes[4];
  if (form != 1 && form != 2)
    return Err{WireError::invalid_field("form")};
  const std::size_t expected = form == 1 ? 20 : 24;
  if (bytes.size() != expected)
    return Err{WireError::wrong_length(expected, bytes.size())};
  if (!is_flag(bytes[5]))
    return Err{WireError::invalid_field("relative")};

  DisplayGeometry geometry;
  geometry.form = form;
  geometry.relative = bytes[5] == 1;
  // Form 1 keeps bytes 6 and 7 zero and leaves area, base and options at their default values;
  // form 2 reads them from bytes 6, 7 and 20 and needs bytes 21 to 23 zero.
  if (form == 1) {
    if (!all_zero(bytes.subspan(6, 2)))
      return Err{WireError::reserved_bits_set()};
  } else {
    if (bytes[6] > 3)
      return Err{WireError::invalid_field("area")};
    if (!is_flag(bytes[7]))
      return Err{WireError::invalid_field("base")};
    if (bytes[20] > 3)
      return Err{WireError::invalid_field("mapping options")};
    if (!all_zero(bytes.subspan(21, 3)))
      return Err{WireError::reserved_bits_set()};
    geometry.area_selector = bytes[6];
    geometry.base_choice = bytes[7];
    geometry.options = bytes[20];
  }
  geometry.scale = f32_at(bytes, 8);
  geometry.width = f32_at(bytes, 12);
  geometry.height = f32_at(bytes, 16);
  // Written so that NaN fails every range.
  if (!(geometry.scale >= kMinScale && geometry.scale <= kMaxScale))
    return Err{WireError::invalid_field("scale")};
  if (!(geometry.width >= kMinDisplaySide && geometry.width <= kMaxDisplaySide))
    return Err{WireError::invalid_field("width")};
  if (!(geometry.height >= kMinDisplaySide && geometry.height <= kMaxDisplaySide))
    return Err{WireError::invalid_field("height")};
  return FrontAppFrame{geometry};
}

Decoded decode_display_watch(ByteView bytes) {
  if (bytes.size() != 6)
    return Err{WireError::wrong_length(6, bytes.size())};
  if (auto version = check_version(bytes); !version)
    return Err{version.error()};
  if (!is_flag(bytes[5]))
    return Err{WireError::invalid_field("on")};
  return FrontAppFrame{DisplayWatch{bytes[5] == 1}};
}

// Layout: magic, version, kind in byte 5, length in byte 6, identifier from byte 7; kind 1 must
// have length 0.
Decoded decode_q(ByteView bytes) {
  if (bytes.size() < 7)
    return Err{WireError::wrong_length(7, bytes.size())};
  if (auto version = check_version(bytes); !version)
    return Err{version.error()};
  const std::uint8_t kind = bytes[5];
  const std::size_t n = bytes[6];
  if (bytes.size() != 7 + n)
    return Err{WireError::wrong_length(7 + n, bytes.size())};
  if (kind == 1) {
    if (n != 0)
      return Err{WireError::invalid_field("length")};
    return FrontAppFrame{QFrame{kind, {}}};
  }
  if (kind == 2) {
    const std::string_view identifier = text_at(bytes, 7, n);
    if (!is_valid_identifier(identifier))
      return Err{WireError::invalid_field("identifier")};
    return FrontAppFrame{QFrame{kind, std::string(identifier)}};
  }
  return Err{WireError::invalid_field("kind")};
}

// Fixed 36-byte layout: phase in byte 5, gesture u16 at 6, sequence u32 at 8, then six floats from
// byte 12: the two deltas, the two velocities and the two positions.
Decoded decode_scroll_step(ByteView bytes) {
  if (bytes.size() != 36)
    return Err{WireError::wrong_length(36, bytes.size())};
  if (auto version = check_version(bytes); !version)
    return Err{version.error()};
  if (bytes[5] < 1 || bytes[5] > 4)
    return Err{WireError::invalid_field("phase")};

  ScrollStep step;
  step.phase = static_cast<ScrollPhase>(bytes[5]);
  step.gesture = u16_at(bytes, 6);
  step.sequence = u32_at(bytes, 8);
  step.delta_x = f32_at(bytes, 12);
  step.delta_y = f32_at(bytes, 16);
  step.velocity_x = f32_at(bytes, 20);
  step.velocity_y = f32_at(bytes, 24);
  step.position_x = f32_at(bytes, 28);
  step.position_y = f32_at(bytes, 32);

  // Checked before clamping because clamping a NaN leaves it NaN.
  for (float value : {step.delta_x, step.delta_y, step.velocity_x, step.velocity_y, step.position_x,
                      step.position_y}) {
    if (!std::isfinite(value))
      return Err{WireError::invalid_field("not finite")};
  }
  // Out-of-range deltas are clamped rather than rejected; for example 2.5 becomes 1.
  step.delta_x = std::clamp(step.delta_x, -1.0F, 1.0F);
  step.delta_y = std::clamp(step.delta_y, -1.0F, 1.0F);
  if (std::fabs(step.velocity_x) > kMaxScrollVelocity ||
      std::fabs(step.velocity_y) > kMaxScrollVelocity)
    return Err{WireError::invalid_field("velocity")};
  // Only a fling carries a velocity.
  if (step.phase != ScrollPhase::Fling && (step.velocity_x != 0 || step.velocity_y != 0))
    return Err{WireError::invalid_field("velocity")};
  // A position of exactly 0 or 1 is accepted.
  if (step.position_x < 0 || step.position_x > 1 || step.position_y < 0 || step.position_y > 1)
    return Err{WireError::invalid_field("position")};
  return FrontAppFrame{step};
}

// Layout: magic, version, enter flag in byte 5, chunk u16 at 6, text length u16 at 8, text from
// byte 10; the shortest frame is 11 bytes because the text needs at least one byte.
Decoded decode_text(ByteView bytes) {
  if (bytes.size() < 11)
    return Err{WireError::wrong_length(11, bytes.size())};
  if (auto version = check_version(bytes); !version)
    return Err{version.error()};
  if (!is_flag(bytes[5]))
    return Err{WireError::invalid_field("enter")};
  const std::size_t n = u16_at(bytes, 8);
  if (n == 0 || n > kMaxTypedTextBytes)
    return Err{WireError::invalid_field("length")};
  if (bytes.size() != 10 + n)
    return Err{WireError::wrong_length(10 + n, bytes.size())};
  const std::string_view text = text_at(bytes, 10, n);
  if (!is_typable_text(text))
    return Err{WireError::invalid_field("text")};
  return FrontAppFrame{TextFrame{bytes[5] == 1, u16_at(bytes, 6), std::string(text)}};
}

}  // namespace

// For example "com.example-app" passes, while "example" (no dot), ".com", "com..x" and "com."
// fail.
bool is_valid_identifier(std::string_view identifier) {
  if (identifier.empty() || identifier.size() > kMaxIdentifierBytes)
    return false;
  bool has_dot = false;
  bool segment_empty = true;
  for (char c : identifier) {
    if (c == '.') {
      if (segment_empty)
        return false;
      has_dot = true;
      segment_empty = true;
      continue;
    }
    const bool allowed =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed)
      return false;
    segment_empty = false;
  }
  // segment_empty here catches a trailing dot.
  return has_dot && !segment_empty;
}

bool is_front_app_frame(ByteView bytes) {
  if (bytes.size() < 4)
    return false;
  // Read little-endian, so the type letter in byte 0 lands in the low byte that front_app_magic
  // sets.
  const std::uint32_t magic = u32_at(bytes, 0);
  for (char letter : {'C', 'E', 'I', 'J', 'M', 'P', 'Q', 'U', 'W'}) {
    if (magic == front_app_magic(letter))
      return true;
  }
  return false;
}

Decoded decode_front_app_frame(ByteView bytes) {
  if (!is_front_app_frame(bytes))
    return Err{WireError::bad_magic()};
  // The magic is already known to be one of the accepted letters, so the first byte alone chooses
  // the decoder, and only W reaches the default.
  switch (static_cast<char>(bytes[0])) {
    case 'C':
      return decode_key_group(bytes);
    case 'E':
      return decode_e(bytes);
    case 'I':
      return decode_front_app_record(bytes);
    case 'J':
      return decode_away_watch(bytes);
    case 'M':
      return decode_display_geometry(bytes);
    case 'P':
      return decode_display_watch(bytes);
    case 'Q':
      return decode_q(bytes);
    case 'U':
      return decode_scroll_step(bytes);
    default:
      return decode_text(bytes);
  }
}

// Magic, version, relative, mapping options, a zero byte and two floats: 4 + 1 + 3 + 8 =
// kDisplayReplySize bytes.
Bytes encode_display_reply(const DisplayReply& reply) {
  Bytes out = frame_start('T');
  out.push_back(reply.relative ? 1 : 0);
  out.push_back(reply.mapping_options);
  out.push_back(0);
  put_f32(out, reply.width);
  put_f32(out, reply.height);
  return out;
}

// One length byte follows the version: 0 when there is no reply, otherwise the size of the whole
// embedded T frame, which fits in a byte.
Bytes encode_reply(const std::optional<DisplayReply>& last_display_reply) {
  Bytes out = frame_start('F');
  if (!last_display_reply) {
    out.push_back(0);
    return out;
  }
  const Bytes reply = encode_display_reply(*last_display_reply);
  out.push_back(static_cast<std::uint8_t>(reply.size()));
  out.insert(out.end(), reply.begin(), reply.end());
  return out;
}

// Magic, version, answer code and the W frame's chunk number, so the iPad can match the answer.
Bytes encode_text_answer(TextAnswerCode code, std::uint16_t chunk) {
  Bytes out = frame_start('R');
  out.push_back(static_cast<std::uint8_t>(code));
  put_u16(out, chunk);
  return out;
}

// The state byte is followed by one zero byte.
Bytes encode_away_notice(std::uint8_t away_state) {
  Bytes out = frame_start('B');
  out.push_back(away_state);
  out.push_back(0);
  return out;
}

}  // namespace tamrin
