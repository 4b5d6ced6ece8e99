/*
 * Builds synthetic pen strokes: make_stroke walks t from 0 to 1 along one of three fixed shapes in
 * unit coordinates, shifts it by the stroke's index, and turns each point into a numbered
 * PenSample with its phase. unit clamps x, y and pressure into 0..1.
 */
#include "tools/tamrin-padsim/stroke.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tamrin::padsim {
namespace {

struct Point {
  double x;
  double y;
};

// Position along the shape at t in 0..1, before the per-stroke shift.
Point shape_point(StrokeShape shape, double t) {
  constexpr double kTau = 2 * std::numbers::pi;
  switch (shape) {
    case StrokeShape::Line:
      return {0.2 + 0.6 * t, 0.3 + 0.3 * t};
    case StrokeShape::Circle:
      // Radius 0.25 around the centre, so x and y stay within 0.25..0.75 before the shift.
      return {0.5 + 0.25 * std::cos(kTau * t), 0.5 + 0.25 * std::sin(kTau * t)};
    case StrokeShape::Spiral: {
      // The radius grows from 0.02 to 0.32 over three turns, so the extent reaches 0.18..0.82.
      const double radius = 0.02 + 0.3 * t;
      return {0.5 + radius * std::cos(3 * kTau * t), 0.5 + radius * std::sin(3 * kTau * t)};
    }
  }
  // Reached only for a value outside the enum's three members.
  return {0.5, 0.5};
}

float unit(double value) {
  return static_cast<float>(std::clamp(value, 0.0, 1.0));
}

}  // namespace

std::optional<StrokeShape> parse_stroke_shape(std::string_view text) {
  if (text == "line")
    return StrokeShape::Line;
  if (text == "circle")
    return StrokeShape::Circle;
  if (text == "spiral")
    return StrokeShape::Spiral;
  return std::nullopt;
}

std::vector<PenSample> make_stroke(const StrokePlan& plan) {
  // Later strokes move down a little and wrap, so a run of strokes stays on the drawing area.
  const double shift = 0.04 * static_cast<double>(plan.index % 5) - 0.08;
  // index % 255 is 0..254, so the identifier is 1..255 and fits a byte; index 255 wraps back to 1.
  const auto stroke_id = static_cast<std::uint8_t>(plan.index % 255 + 1);
  std::uint32_t number = plan.first_number;

  auto sample_at = [&](double t, PenPhase phase, double pressure) {
    const Point p = shape_point(plan.shape, t);
    PenSample sample;
    // The lambda captures number by reference, so samples are numbered consecutively in the order
    // they are pushed.
    sample.sample_number = number++;
    sample.phase = phase;
    sample.stroke = stroke_id;
    sample.x = unit(p.x);
    sample.y = unit(p.y + shift);
    sample.pressure = unit(pressure);
    sample.tilt_x = static_cast<float>(0.3 * std::sin(std::numbers::pi * t));
    sample.tilt_y = -0.2f;
    sample.rotation = static_cast<float>(90 * t);
    return sample;
  };

  std::vector<PenSample> stroke;
  stroke.reserve(plan.samples + 3);
  stroke.push_back(sample_at(0, PenPhase::Hover, 0));
  // n is at least 1 so the division below never divides by zero: one contact sample sits at t = 0;
  // with 240, i = 239 gives t = 1. With 0 samples the loop is skipped, leaving hover, lift and
  // leave.
  const std::uint32_t n = std::max<std::uint32_t>(plan.samples, 1);
  for (std::uint32_t i = 0; i < plan.samples; ++i) {
    const double t = n == 1 ? 0 : static_cast<double>(i) / (n - 1);
    // Pressure is 0.25 at both ends and peaks at 0.85 at t = 0.5.
    stroke.push_back(sample_at(t, PenPhase::Contact, 0.25 + 0.6 * std::sin(std::numbers::pi * t)));
  }
  stroke.push_back(sample_at(1, PenPhase::Lift, 0));
  stroke.push_back(sample_at(1, PenPhase::Leave, 0));
  return stroke;
}

}  // namespace tamrin::padsim
