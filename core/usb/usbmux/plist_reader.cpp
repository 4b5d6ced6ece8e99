#include "core/usb/usbmux/plist_reader.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/base64_digit.hpp"
#include "core/unicode/character_class.hpp"
#include "core/wire/display_name.hpp"

namespace tamrin {

namespace {

// The code point at `pos` of well-formed UTF-8 and its length in bytes.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t c = length == 1   ? lead
               : length == 2 ? (lead & 0x1F)
               : length == 3 ? (lead & 0x0F)
                             : (lead & 0x07);
  for (std::size_t i = 1; i < length; ++i) {
    c = (c << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  }
  return {c, length};
}

std::string_view trim_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const auto [c, length] = code_point_at(text, start);
    if (!is_white_space(c))
      break;
    start += length;
  }
  // Trailing white space is found by walking forward, since UTF-8 is read front to back.
  std::size_t end = start;
  std::size_t pos = start;
  while (pos < text.size()) {
    const auto [c, length] = code_point_at(text, pos);
    pos += length;
    if (!is_white_space(c))
      end = pos;
  }
  return text.substr(start, end - start);
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

int digit_value(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9')
    value = c - '0';
  else if (c >= 'a' && c <= 'f')
    value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    value = c - 'A' + 10;
  return value < base ? value : -1;
}

// "#65" or "#x41", the part of a character reference between "&" and ";".
std::optional<char32_t> numeric_reference(std::string_view body) {
  int base = 10;
  std::string_view digits = body.substr(1);
  if (!digits.empty() && digits[0] == 'x') {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty())
    return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    const int digit = digit_value(c, base);
    if (digit < 0)
      return std::nullopt;
    value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
    if (value > 0x10FFFF)
      return std::nullopt;
  }
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF))
    return std::nullopt;
  return static_cast<char32_t>(value);
}

// Element text with its entity and character references decoded.
std::optional<std::string> decode_text(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t pos = 0;
  while (pos < raw.size()) {
    const std::size_t amp = raw.find('&', pos);
    out.append(raw.substr(pos, amp == std::string_view::npos ? raw.npos : amp - pos));
    if (amp == std::string_view::npos)
      break;
    const std::size_t semi = raw.find(';', amp);
    if (semi == std::string_view::npos)
      return std::nullopt;
    const std::string_view name = raw.substr(amp + 1, semi - amp - 1);
    if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "amp") {
      out += '&';
    } else if (name == "quot") {
      out += '"';
    } else if (name == "apos") {
      out += '\'';
    } else if (!name.empty() && name[0] == '#') {
      const auto c = numeric_reference(name);
      if (!c)
        return std::nullopt;
      append_utf8(out, *c);
    } else {
      return std::nullopt;
    }
    pos = semi + 1;
  }
  return out;
}

// A signed 64-bit number: hexadecimal after "0x", else decimal with an optional sign.
std::optional<std::int64_t> parse_integer(std::string_view text) {
  text = trim_space(text);
  int base = 10;
  bool negative = false;
  if (text.starts_with("0x")) {
    base = 16;
    text.remove_prefix(2);
  } else if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty())
    return std::nullopt;
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 63 : std::uint64_t{std::numeric_limits<std::int64_t>::max()};
  std::uint64_t magnitude = 0;
  for (const char c : text) {
    const int digit = digit_value(c, base);
    if (digit < 0 ||
        magnitude > (limit - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base))
      return std::nullopt;
    magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
  }
  return negative ? static_cast<std::int64_t>(~magnitude + 1)
                  : static_cast<std::int64_t>(magnitude);
}

std::optional<double> parse_real(std::string_view text) {
  text = trim_space(text);
  if (text.starts_with('+'))
    text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// Standard Base64 with padding; white space between the characters is ignored.
std::optional<Bytes> decode_base64(std::string_view text) {
  std::string packed;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto [c, length] = code_point_at(text, pos);
    if (!is_white_space(c))
      packed.append(text.substr(pos, length));
    pos += length;
  }
  if (packed.size() % 4 != 0)
    return std::nullopt;
  Bytes out;
  for (std::size_t i = 0; i < packed.size(); i += 4) {
    const bool last = i + 4 == packed.size();
    const std::size_t padding = last ? (packed[i + 3] == '=') + (packed[i + 2] == '=') : 0;
    if (padding == 1 && packed[i + 2] == '=')
      return std::nullopt;
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4 - padding; ++j) {
      const auto value = base64_digit(packed[i + j], Base64Alphabet::Standard);
      if (!value)
        return std::nullopt;
      group |= *value << (18 - 6 * j);
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (padding < 2)
      out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (padding < 1)
      out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

struct StartTag {
  std::string_view name;
  // <name/>: the same as a start tag directly followed by its end tag.
  bool empty = false;
};

// A cursor over the document. Nesting is kept on an explicit stack rather than the call stack,
// so that deeply nested input cannot exhaust a thread's stack.
class PlistParser {
 public:
  explicit PlistParser(std::string_view text) : text_(text) {}

  std::optional<PlistValue> document() {
    if (!skip_prologue())
      return std::nullopt;
    const auto root = start_tag();
    if (!root || root->name != "plist" || root->empty)
      return std::nullopt;
    if (!skip_between())
      return std::nullopt;
    auto value = parse_value();
    if (!value || !skip_between() || !end_tag("plist") || !skip_between() || pos_ != text_.size())
      return std::nullopt;
    return value;
  }

 private:
  bool at(std::string_view prefix) const { return text_.substr(pos_).starts_with(prefix); }

  void skip_space() {
    while (pos_ < text_.size()) {
      const auto [c, length] = code_point_at(text_, pos_);
      if (!is_white_space(c))
        return;
      pos_ += length;
    }
  }

  // Moves past the next `terminator`; false when there is none.
  bool skip_past(std::string_view terminator) {
    const std::size_t found = text_.find(terminator, pos_);
    if (found == std::string_view::npos)
      return false;
    pos_ = found + terminator.size();
    return true;
  }

  bool skip_prologue() {
    for (;;) {
      skip_space();
      if (at("<?")) {
        if (!skip_past("?>"))
          return false;
      } else if (at("<!--")) {
        pos_ += 4;
        if (!skip_past("-->"))
          return false;
      } else if (at("<!DOCTYPE")) {
        if (!skip_past(">"))
          return false;
      } else {
        return true;
      }
    }
  }

  // White space and comments between elements.
  bool skip_between() {
    for (;;) {
      skip_space();
      if (!at("<!--"))
        return true;
      pos_ += 4;
      if (!skip_past("-->"))
        return false;
    }
  }

  std::optional<StartTag> start_tag() {
    if (!at("<") || at("</"))
      return std::nullopt;
    const std::size_t name_start = ++pos_;
    while (pos_ < text_.size()) {
      const auto [c, length] = code_point_at(text_, pos_);
      if (c == '>' || c == '/' || is_white_space(c))
        break;
      pos_ += length;
    }
    StartTag tag{text_.substr(name_start, pos_ - name_start)};
    if (tag.name.empty())
      return std::nullopt;
    // Attributes (the root's version) are skipped; a quoted value may hold "/" or ">".
    char quote = 0;
    for (; pos_ < text_.size(); ++pos_) {
      const char c = text_[pos_];
      if (quote != 0) {
        if (c == quote)
          quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '<') {
        return std::nullopt;
      } else if (c == '>') {
        ++pos_;
        return tag;
      } else if (c == '/') {
        if (!at("/>"))
          return std::nullopt;
        pos_ += 2;
        tag.empty = true;
        return tag;
      }
    }
    return std::nullopt;
  }

  bool end_tag(std::string_view name) {
    if (!at("</") || !text_.substr(pos_ + 2).starts_with(name))
      return false;
    pos_ += 2 + name.size();
    skip_space();
    if (!at(">"))
      return false;
    ++pos_;
    return true;
  }

  // The decoded text of an element whose start tag has been read, through its end tag.
  std::optional<std::string> text_content(const StartTag& tag) {
    if (tag.empty)
      return std::string();
    const std::size_t end = text_.find('<', pos_);
    if (end == std::string_view::npos)
      return std::nullopt;
    auto text = decode_text(text_.substr(pos_, end - pos_));
    pos_ = end;
    if (!text || !end_tag(tag.name))
      return std::nullopt;
    return text;
  }

  std::optional<PlistValue> scalar(const StartTag& tag) {
    const auto text = text_content(tag);
    if (!text)
      return std::nullopt;
    if (tag.name == "string")
      return PlistValue{*text};
    if (tag.name == "integer") {
      if (const auto number = parse_integer(*text))
        return PlistValue{*number};
    } else if (tag.name == "real") {
      if (const auto number = parse_real(*text))
        return PlistValue{*number};
    } else if (tag.name == "date") {
      return PlistValue{PlistDate{*text}};
    } else if (tag.name == "data") {
      if (auto bytes = decode_base64(*text))
        return PlistValue{PlistData{std::move(*bytes)}};
    } else if (tag.name == "true" || tag.name == "false") {
      if (text->empty())
        return PlistValue{tag.name == "true"};
    }
    return std::nullopt;
  }

  struct Open {
    std::string_view name;
    PlistValue container;
    std::optional<std::string> key;
  };

  std::optional<PlistValue> parse_value() {
    std::vector<Open> open;
    std::optional<PlistValue> done;
    // Places a finished value in the innermost open container, or makes it the result.
    const auto place = [&](PlistValue value) {
      if (open.empty()) {
        done = std::move(value);
        return;
      }
      Open& top = open.back();
      if (auto* array = std::get_if<PlistArray>(&top.container.value)) {
        array->push_back(std::move(value));
      } else {
        std::get<PlistDict>(top.container.value)
            .insert_or_assign(std::move(*top.key), std::move(value));
        top.key.reset();
      }
    };

    while (!done) {
      if (!open.empty()) {
        if (!skip_between())
          return std::nullopt;
        Open& top = open.back();
        const bool in_dict = std::holds_alternative<PlistDict>(top.container.value);
        if (at("</")) {
          if (top.key || !end_tag(top.name))
            return std::nullopt;
          PlistValue finished = std::move(top.container);
          open.pop_back();
          place(std::move(finished));
          continue;
        }
        if (in_dict && !top.key) {
          const auto tag = start_tag();
          if (!tag || tag->name != "key")
            return std::nullopt;
          top.key = text_content(*tag);
          if (!top.key)
            return std::nullopt;
          if (!skip_between())
            return std::nullopt;
        }
      }

      const auto tag = start_tag();
      if (!tag)
        return std::nullopt;
      if (tag->name == "dict" || tag->name == "array") {
        PlistValue container =
            tag->name == "dict" ? PlistValue{PlistDict{}} : PlistValue{PlistArray{}};
        if (tag->empty)
          place(std::move(container));
        else
          open.push_back(Open{tag->name, std::move(container), std::nullopt});
      } else {
        auto value = scalar(*tag);
        if (!value)
          return std::nullopt;
        place(std::move(*value));
      }
    }
    return done;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<PlistValue> read_plist(std::string_view text) {
  if (text.size() > kPlistSizeLimit || !is_valid_utf8(text))
    return std::nullopt;
  return PlistParser(text).document();
}

}  // namespace tamrin
