#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/frames/pen_sample.hpp"

namespace tamrin::padsim {

enum class StrokeShape : std::uint8_t { Line, Circle, Spiral };

std::optional<StrokeShape> parse_stroke_shape(std::string_view text);

struct StrokePlan {
  StrokeShape shape = StrokeShape::Line;
  // Contact samples; the stroke adds a hover sample before and a Lift and a Leave after.
  std::uint32_t samples = 240;
  // Which stroke of the run, from 0: shifts the shape so that strokes do not overlap exactly.
  std::uint32_t index = 0;
  // The sample number of the first sample; numbers then count up by one.
  std::uint32_t first_number = 1;
};

// One pen stroke as the iPad reports it: the pen comes into range, touches down, draws the shape
// with a pressure swell and a little tilt, lifts and leaves range. Every sample is valid: x, y and
// pressure within 0..1 and tilt within -1..1. The stroke identifier is index + 1, never 0.
std::vector<PenSample> make_stroke(const StrokePlan& plan);

}  // namespace tamrin::padsim
