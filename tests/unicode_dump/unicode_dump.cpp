// Writes this build's Unicode answers to one file in a fixed form: the properties of every code
// point (as runs of equal answers) and, for every text of the shared corpus, its clusters, its
// cleaned display name, the label and front-app text rules and its text pieces. The Linux and the
// Windows build must write the same bytes; a test of the Windows build compares the two files.
//
// Usage: tamrin_unicode_dump OUTPUT
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/frames/front_app_text.hpp"
#include "core/frames/text_pieces.hpp"
#include "core/unicode/character_class.hpp"
#include "core/unicode/grapheme_break.hpp"
#include "core/unicode/grapheme_clusters.hpp"
#include "core/wire/display_name.hpp"
#include "tests/support/unicode_corpus.hpp"

namespace tamrin {
namespace {

std::string hex_of(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(value));
  return text;
}

// Bytes as hex pairs, so that the file stays ASCII whatever the corpus holds.
std::string bytes_text(std::string_view bytes) {
  std::string text;
  for (unsigned char byte : bytes)
    text += (text.empty() ? "" : " ") + hex_of(byte, 2);
  return text;
}

const char* yes_no(bool value) {
  return value ? "yes" : "no";
}

std::string properties_text(char32_t code_point) {
  const GraphemeBreakProperties p = grapheme_break_properties(code_point);
  return "category " + std::to_string(static_cast<int>(general_category(code_point))) +
         " white-space " + yes_no(is_white_space(code_point)) + " break " +
         std::to_string(static_cast<int>(p.break_class)) + " consonant " +
         yes_no(p.linking_consonant) + " virama " + yes_no(p.virama) + " extends-conjunct " +
         yes_no(p.extends_conjunct);
}

void write_code_points(std::string& out) {
  out += "code points\n";
  constexpr char32_t kLast = 0x10FFFF;
  char32_t first = 0;
  std::string run = properties_text(0);
  for (char32_t c = 1; c <= kLast + 1; ++c) {
    const std::string here = c <= kLast ? properties_text(c) : std::string();
    if (here == run)
      continue;
    out += hex_of(first, 4) + ".." + hex_of(c - 1, 4) + " " + run + "\n";
    first = c;
    run = here;
  }
}

std::string pieces_text(const std::vector<TextPiece>& pieces) {
  std::string text;
  for (const TextPiece& piece : pieces) {
    text += text.empty() ? "" : " | ";
    switch (piece.kind) {
      case TextPiece::Kind::Tab:
        text += "tab";
        break;
      case TextPiece::Kind::Enter:
        text += "enter";
        break;
      case TextPiece::Kind::Text:
        text += "text";
        for (char16_t unit : piece.units)
          text += " " + hex_of(unit, 4);
        break;
    }
  }
  return text;
}

void write_texts(std::string& out) {
  out += "texts\n";
  for (const unicode_corpus::UnicodeCase& c : unicode_corpus::all_cases()) {
    std::vector<std::size_t> sizes;
    GraphemeClusters walk(c.text);
    for (std::string_view cluster = walk.next(); !cluster.empty(); cluster = walk.next())
      sizes.push_back(cluster.size());
    out += c.what + "\n";
    out += "  bytes " + bytes_text(c.text) + "\n";
    out += "  clusters " + unicode_corpus::sizes_text(sizes) + "\n";
    out += "  cleaned " + bytes_text(clean_display_name(c.text)) + "\n";
    out += "  cleaned to 8 " + bytes_text(clean_display_name(c.text, 8)) + "\n";
    out += std::string("  valid utf-8 ") + yes_no(is_valid_utf8(c.text)) + "\n";
    out += std::string("  label ") + yes_no(is_valid_label(c.text)) + "\n";
    out += std::string("  front-app clean ") + yes_no(is_clean_front_app_text(c.text)) + "\n";
    out += std::string("  typable ") + yes_no(is_typable_text(c.text)) + "\n";
    out += "  pieces " + pieces_text(split_text_pieces(c.text, false)) + "\n";
    out += "  pieces with enter " + pieces_text(split_text_pieces(c.text, true)) + "\n";
  }
}

}  // namespace
}  // namespace tamrin

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tamrin_unicode_dump OUTPUT\n");
    return 2;
  }
  std::string out;
  tamrin::write_code_points(out);
  tamrin::write_texts(out);
  // Binary, so that Windows writes the same line ends as Linux.
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  file.close();
  if (!file) {
    std::fprintf(stderr, "tamrin_unicode_dump: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
