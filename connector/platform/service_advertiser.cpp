#include "connector/platform/service_advertiser.hpp"

#include "core/unicode/character_class.hpp"
#include "core/unicode/utf8.hpp"

#include <fmt/format.h>

#include <cstddef>

namespace tamrin {
namespace {

// The longest DNS label.
constexpr std::size_t kMaxLabelBytes = 63;

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = decode_utf8_at(text, at);
    at += step.length;
    const bool white = is_white_space(step.code_point);
    if (white && end == 0)
      begin = at;
    else if (!white)
      end = at;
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
