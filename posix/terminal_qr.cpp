#include "posix/terminal_qr.hpp"

#include <qrencode.h>

#include <memory>

namespace tamrin {
namespace {

// Modules of light border on every side; scanners need some to find the code.
constexpr int kQuietZone = 2;

}  // namespace

std::optional<std::string> terminal_qr(std::string_view text) {
  const std::string data(text);
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(data.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), QRcode_free);
  if (!code)
    return std::nullopt;

  const int width = code->width;
  auto dark = [&](int x, int y) {
    x -= kQuietZone;
    y -= kQuietZone;
    if (x < 0 || y < 0 || x >= width || y >= width)
      return false;
    return (code->data[y * width + x] & 1) != 0;
  };
  const int side = width + 2 * kQuietZone;
  std::string drawing;
  for (int y = 0; y < side; y += 2) {
    for (int x = 0; x < side; ++x) {
      const bool top_light = !dark(x, y);
      const bool bottom_light = y + 1 < side && !dark(x, y + 1);
      if (top_light && bottom_light)
        drawing += "\u2588";
      else if (top_light)
        drawing += "\u2580";
      else if (bottom_light)
        drawing += "\u2584";
      else
        drawing += ' ';
    }
    drawing += '\n';
  }
  return drawing;
}

}  // namespace tamrin
