#include "connector/tray/counting_ink.hpp"

#include <iostream>

#include "connector/headless/counting_sinks.hpp"
#include "connector/headless/headless_record.hpp"

namespace tamrin {

ScreenSize CountingInk::primary_screen_size() {
  return CountingSinks::kScreen;
}

Result<std::unique_ptr<InputSink>, std::uint32_t> CountingInk::create_pen_sink(ScreenSize) {
  return std::unique_ptr<InputSink>(std::make_unique<CountingSinks>(
      std::cout, headless_totals(), nullptr, nullptr, input_record_from_environment()));
}

}  // namespace tamrin
