#include <memory>

#include "connector/platform/entry_platform.hpp"

namespace tamrin {
namespace {

// Linux has neither the Windows display metrics nor Windows Ink: the stand-in reports no
// display, so --ink ends through its "no display" path, and it never pretends to make a pen.
class NoDisplay final : public InkPlatform {
 public:
  void make_dpi_aware() override {}
  ScreenSize primary_screen_size() override { return {0, 0}; }
  Result<std::unique_ptr<InputSink>, std::uint32_t> create_pen_sink(ScreenSize) override {
    constexpr std::uint32_t kErrorNotSupported = 50;
    return Err{kErrorNotSupported};
  }
  std::unique_ptr<InputSink> create_sink_without_pen(ScreenSize) override { return nullptr; }
};

}  // namespace

std::unique_ptr<InkPlatform> system_ink_platform() {
  return std::make_unique<NoDisplay>();
}

}  // namespace tamrin
