#include "connector/platform/service_advertiser.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>

namespace tamrin {
namespace {

// The longest DNS label.
constexpr std::size_t kMaxLabelBytes = 63;

// The code point starting at byte `at`, and where the next one starts; U+FFFD for broken UTF-8.
UChar32 code_point_at(std::string_view text, std::size_t at, std::size_t& next) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto i = static_cast<std::int32_t>(at);
  UChar32 c;
  U8_NEXT_OR_FFFD(bytes, i, static_cast<std::int32_t>(text.size()), c);
  next = static_cast<std::size_t>(i);
  return c;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;
  for (std::size_t at = 0, next = 0; at < text.size(); at = next) {
    const bool white = u_isUWhiteSpace(code_point_at(text, at, next));
    if (white && end == 0)
      begin = next;
    else if (!white)
      end = next;
  }
  if (end <= begin)
    return {};
  return text.substr(begin, end - begin);
}

}  // namespace

std::string debug_text(const AdvertiseError& error) {
  switch (error.kind) {
    case AdvertiseError::Kind::Status:
      return fmt::format("Status({})", error.status);
    case AdvertiseError::Kind::Timeout:
      return "Timeout";
    case AdvertiseError::Kind::BadName:
      return "BadName";
  }
  return "BadName";
}

Result<std::string, AdvertiseError> service_instance_label(std::string_view display_name) {
  const std::string_view label = trim_white_space(display_name);
  if (label.empty() || label.size() > kMaxLabelBytes || label.find('.') != std::string_view::npos)
    return Err{AdvertiseError::bad_name()};
  return std::string(label);
}

std::string service_instance_name(std::string_view label) {
  return fmt::format("{}.{}.local", label, kServiceType);
}

}  // namespace tamrin
