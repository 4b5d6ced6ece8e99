#include "tools/tamrin-padsim/answer_frames.hpp"

#include <fmt/format.h>

#include <cstring>
#include <optional>

#include <fmt/ranges.h>
#include "core/frames/front_app_frame.hpp"

namespace tamrin::padsim {
namespace {

std::optional<char> frame_letter(ByteView payload) {
  if (payload.size() < 4 || payload[1] != 0x54 || payload[2] != 0x4E || payload[3] != 0x4C)
    return std::nullopt;
  return static_cast<char>(payload[0]);
}

float f32_at(ByteView bytes, std::size_t at) {
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < 4; ++i)
    bits |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::optional<std::string> describe_display_reply(ByteView t) {
  if (t.size() != kDisplayReplySize || frame_letter(t) != 'T' || t[4] != 1)
    return std::nullopt;
  return fmt::format("T relative={} mode={} width={} height={}", t[5], t[6], f32_at(t, 8),
                     f32_at(t, 12));
}

std::string malformed(ByteView payload) {
  return fmt::format("frame malformed hex={:02x}", fmt::join(payload, ""));
}

}  // namespace

std::string describe_connector_frame(ByteView payload) {
  const std::optional<char> letter = frame_letter(payload);
  if (!letter || payload.size() < 5 || payload[4] != 1)
    return malformed(payload);
  switch (*letter) {
    case 'T':
      if (auto text = describe_display_reply(payload))
        return "frame " + *text;
      break;
    case 'F': {
      if (payload.size() < 6 || payload.size() != 6u + payload[5])
        break;
      const ByteView inner = payload.subspan(6);
      if (inner.empty())
        return "frame F empty";
      if (auto text = describe_display_reply(inner))
        return "frame F " + *text;
      return fmt::format("frame F hex={:02x}", fmt::join(inner, ""));
    }
    case 'R':
      if (payload.size() == 8)
        return fmt::format("frame R code={} chunk={}", payload[5], payload[6] | (payload[7] << 8));
      break;
    case 'B':
      if (payload.size() == 7)
        return fmt::format("frame B away={}", payload[5]);
      break;
    default:
      break;
  }
  return malformed(payload);
}

}  // namespace tamrin::padsim
