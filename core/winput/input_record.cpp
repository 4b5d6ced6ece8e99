#include "core/winput/input_record.hpp"

namespace tamrin {

InputRecord key_input(const KeyItem& item, std::uint16_t scan) {
  InputRecord record;
  record.virtual_key = item.virtual_key;
  record.scan = scan;
  record.flags =
      (item.extended != 0 ? kKeyEventExtendedKey : 0) | (item.up != 0 ? kKeyEventKeyUp : 0);
  return record;
}

std::vector<InputRecord> text_inputs(std::span<const char16_t> units) {
  std::vector<InputRecord> records;
  records.reserve(2 * units.size());
  for (const char16_t unit : units) {
    InputRecord press;
    press.scan = static_cast<std::uint16_t>(unit);
    press.flags = kKeyEventUnicode;
    records.push_back(press);
    press.flags = kKeyEventUnicode | kKeyEventKeyUp;
    records.push_back(press);
  }
  return records;
}

std::vector<InputRecord> wheel_inputs(std::int32_t wheel_delta, std::int32_t horizontal_delta) {
  std::vector<InputRecord> records;
  const auto add = [&](std::int32_t delta, std::uint32_t flags) {
    if (delta == 0)
      return;
    InputRecord record;
    record.kind = InputKind::Mouse;
    record.wheel_delta = delta;
    record.flags = flags;
    records.push_back(record);
  };
  add(wheel_delta, kMouseEventWheel);
  add(horizontal_delta, kMouseEventHorizontalWheel);
  return records;
}

}  // namespace tamrin
