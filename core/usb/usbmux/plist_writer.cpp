#include "core/usb/usbmux/plist_writer.hpp"

#include <fmt/format.h>

namespace tamrin {

namespace {

constexpr std::string_view kPrologue =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n";
static_assert(kPrologue.size() == 171);

constexpr std::string_view kEpilogue = "</dict>\n</plist>\n";

}  // namespace

const std::string_view kPlistPrologue = kPrologue;

std::string escape_plist_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string write_plist(std::span<const PlistEntry> entries) {
  std::string out(kPrologue);
  for (const PlistEntry& entry : entries) {
    out += fmt::format("\t<key>{}</key>\n", escape_plist_text(entry.key));
    if (const auto* text = std::get_if<std::string>(&entry.value)) {
      out += fmt::format("\t<string>{}</string>\n", escape_plist_text(*text));
    } else {
      out += fmt::format("\t<integer>{}</integer>\n", std::get<std::int64_t>(entry.value));
    }
  }
  out += kEpilogue;
  return out;
}

}  // namespace tamrin
