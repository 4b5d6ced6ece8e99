#include "connector/headless/headless_strokes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tamrin {
namespace {

constexpr std::string_view kPenColour = "#1f3c88";
constexpr std::string_view kEraserColour = "#d9480f";

// Pixels of width at no and at full pressure.
constexpr double kThinnest = 1.0;
constexpr double kThickest = 10.0;

double width_for(double pressure) {
  return kThinnest + (kThickest - kThinnest) * std::clamp(pressure, 0.0, 1.0);
}

}  // namespace

void HeadlessStrokes::add(const PenFrame& frame) {
  std::lock_guard lock(mutex_);
  const bool contact = frame.step == PenStep::Down || frame.step == PenStep::Drag;
  if (!contact) {
    in_contact_ = false;
    return;
  }
  if (points_ >= kMaxPoints)
    return;
  if (!in_contact_ || frame.step == PenStep::Down || strokes_.empty())
    strokes_.push_back(Stroke{frame.eraser, {}});
  in_contact_ = true;
  strokes_.back().points.push_back({frame.x, frame.y, frame.pressure});
  ++points_;
}

void HeadlessStrokes::lift() {
  std::lock_guard lock(mutex_);
  in_contact_ = false;
}

std::string HeadlessStrokes::svg() const {
  std::lock_guard lock(mutex_);
  std::string out;
  auto to = std::back_inserter(out);
  fmt::format_to(to,
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
                 "viewBox=\"0 0 {0} {1}\">\n"
                 "<rect width=\"{0}\" height=\"{1}\" fill=\"white\" stroke=\"#999\"/>\n"
                 "<g fill=\"none\" stroke-linecap=\"round\">\n",
                 screen_.width, screen_.height);
  for (const Stroke& stroke : strokes_) {
    const std::string_view colour = stroke.eraser ? kEraserColour : kPenColour;
    if (stroke.points.size() == 1) {
      const Point& p = stroke.points.front();
      fmt::format_to(to, "<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"{:.2f}\" fill=\"{}\"/>\n", p.x,
                     p.y, width_for(p.pressure) / 2, colour);
      continue;
    }
    // One line per segment, since an SVG path has a single width.
    for (std::size_t i = 1; i < stroke.points.size(); ++i) {
      const Point& a = stroke.points[i - 1];
      const Point& b = stroke.points[i];
      fmt::format_to(to,
                     "<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" "
                     "stroke=\"{}\" stroke-width=\"{:.2f}\"/>\n",
                     a.x, a.y, b.x, b.y, colour, width_for((a.pressure + b.pressure) / 2));
    }
  }
  out += "</g>\n</svg>\n";
  return out;
}

Result<void, std::string> write_text_file(const std::filesystem::path& path,
                                          const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file)
    return Err{fmt::format("cannot open {}: {}", path.string(), std::strerror(errno))};
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  file.close();
  if (!file)
    return Err{fmt::format("cannot write {}", path.string())};
  return {};
}

}  // namespace tamrin
