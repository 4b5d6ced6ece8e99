#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/input/input_sink.hpp"
#include "core/input/screen_geometry.hpp"
#include "core/result.hpp"

namespace tamrin {

// The pen strokes the headless sinks were handed, kept so that a tester can see after the run
// what arrived (TAMRIN_PEN_SVG). A stroke runs from Down through the drags to Up, Leave or a
// release by the host; hovering draws nothing.
class HeadlessStrokes {
 public:
  // A picture bounds its memory: at 240 samples a second this is about a quarter of an hour of
  // drawing; later points are left out.
  static constexpr std::size_t kMaxPoints = 200'000;

  explicit HeadlessStrokes(ScreenSize screen) : screen_(screen) {}

  void add(const PenFrame& frame);
  // The pen was lifted without an Up frame reaching the sink.
  void lift();

  // The strokes on the screen's area: each segment's width follows the pressure, the eraser end
  // is drawn in another colour, a stroke of one point is a dot.
  std::string svg() const;

 private:
  struct Point {
    double x = 0;
    double y = 0;
    double pressure = 0;
  };
  struct Stroke {
    bool eraser = false;
    std::vector<Point> points;
  };

  mutable std::mutex mutex_;
  const ScreenSize screen_;
  std::vector<Stroke> strokes_;
  bool in_contact_ = false;
  std::size_t points_ = 0;
};

// Writes the text to the file whole, replacing it; the error says what failed.
Result<void, std::string> write_text_file(const std::filesystem::path& path,
                                          const std::string& text);

}  // namespace tamrin
