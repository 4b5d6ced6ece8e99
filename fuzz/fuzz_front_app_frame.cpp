// Front-app frames from an admitted iPad: any bytes either decode into a frame that keeps every
// layout rule or are refused; a decoded text splits into pieces that spell it exactly; and a
// stream of frames and pen samples from two links, fed through the frame handling with time
// moving on, never breaks the host's input bookkeeping.
#include <cstdint>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "connector/headless/counting_sinks.hpp"
#include "core/frames/front_app_frame.hpp"
#include "core/frames/front_app_text.hpp"
#include "core/frames/text_pieces.hpp"
#include "core/host/frame_handling.hpp"
#include "core/mapping/pen_mapping.hpp"
#include "core/receiver/arbiter.hpp"

namespace {

void require(bool condition) {
  if (!condition)
    __builtin_trap();
}

std::u16string utf16_of(const std::string& text) {
  std::u16string units;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k)
      c = (c << 6) | (static_cast<std::uint8_t>(text[i + static_cast<std::size_t>(k)]) & 0x3F);
    if (c >= 0x10000) {
      units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
    i += static_cast<std::size_t>(length);
  }
  return units;
}

void check_text(const tamrin::TextFrame& frame) {
  require(!frame.text.empty() && frame.text.size() <= tamrin::kMaxTypedTextBytes);
  require(tamrin::is_typable_text(frame.text));
  const auto pieces = tamrin::split_text_pieces(frame.text, frame.enter_after);
  std::u16string spelled;
  for (const tamrin::TextPiece& piece : pieces) {
    switch (piece.kind) {
      case tamrin::TextPiece::Kind::Tab:
        spelled += u'\t';
        break;
      case tamrin::TextPiece::Kind::Enter:
        spelled += u'\n';
        break;
      case tamrin::TextPiece::Kind::Text:
        require(!piece.units.empty() && piece.units.size() <= tamrin::kMaxPieceUnits);
        spelled += piece.units;
        break;
    }
  }
  std::u16string expected = utf16_of(frame.text);
  if (frame.enter_after)
    expected += u'\n';
  require(spelled == expected);
}

void check_decoded(const tamrin::FrontAppFrame& frame) {
  if (const auto* text = std::get_if<tamrin::TextFrame>(&frame)) {
    check_text(*text);
  } else if (const auto* record = std::get_if<tamrin::FrontAppRecord>(&frame)) {
    require(tamrin::is_clean_front_app_text(record->first_text));
    require(tamrin::is_clean_front_app_text(record->second_text));
  } else if (const auto* geometry = std::get_if<tamrin::DisplayGeometry>(&frame)) {
    require(geometry->scale >= 0.25f && geometry->scale <= 3);
    require(geometry->width >= 64 && geometry->width <= 8192);
    require(geometry->height >= 64 && geometry->height <= 8192);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every frame decoded alone, as an exact copy so that a read past the end is caught.
  const std::vector<std::uint8_t> whole(data, data + size);
  const auto decoded = tamrin::decode_front_app_frame(whole);
  require(decoded.ok() == false || tamrin::is_front_app_frame(whole));
  if (decoded.ok())
    check_decoded(*decoded);

  // The same bytes as a stream: one byte of header (bit 7 picks the link, the low bits advance
  // the clock in milliseconds), one byte of length, then the frame.
  std::ostringstream discard;
  tamrin::HeadlessTotals totals;
  tamrin::CountingSinks sink(discard, totals);
  tamrin::Arbiter arbiter;
  tamrin::PenMapping mapping(tamrin::CountingSinks::kScreen);
  tamrin::FrameHandling handling;
  const tamrin::LinkKey links[] = {tamrin::LinkKey::wifi(1), tamrin::LinkKey::usb({2, 3})};
  std::uint64_t now = 2'000'000'000;
  (void)arbiter.admit(links[0], now, tamrin::kWifiPriority);
  (void)arbiter.admit(links[1], now, tamrin::kCablePriority);
  const tamrin::InputTargets targets{arbiter, sink, mapping};

  std::size_t i = 0;
  while (i + 2 <= size) {
    const std::uint8_t header = data[i];
    const std::size_t length = data[i + 1];
    i += 2;
    if (i + length > size)
      break;
    const std::vector<std::uint8_t> frame(data + i, data + i + length);
    i += length;
    now += static_cast<std::uint64_t>(header & 0x7F) * 1'000'000;
    tamrin::HostNotes notes;
    handling.handle_frame(targets, links[header >> 7], frame, now, notes);
    for (const tamrin::LinkAnswer& answer : notes.answers)
      require(answer.link == links[header >> 7]);
    (void)handling.momentum_tick(targets, now, notes);
    if (!handling.text.empty())
      require(handling.text.type_step(sink, now).ok());

    const tamrin::InputState& input = handling.input;
    require(handling.text.size() <= tamrin::TextQueue::kMaxTexts);
    require(handling.text.empty() == !handling.text.owner().has_value());
    require(!input.keys.any_held() || input.keys.holder.has_value());
    require(input.pen.active() == input.pen.owner.has_value());
  }
  tamrin::HostNotes notes;
  require(handling.release_all(targets, notes).ok());
  require(!handling.any_input_held());
  return 0;
}
