#include "core/input/input_sink.hpp"

#include <cmath>

#include <fmt/format.h>

namespace tamrin {

std::string debug_text(PenStep step) {
  switch (step) {
    case PenStep::Enter:
      return "Enter";
    case PenStep::Hover:
      return "Hover";
    case PenStep::Down:
      return "Down";
    case PenStep::Drag:
      return "Drag";
    case PenStep::Up:
      return "Up";
    case PenStep::Leave:
      return "Leave";
  }
  return fmt::format("PenStep({})", static_cast<unsigned>(step));
}

std::string display_text(const SinkError& error) {
  return error.text;
}

std::string debug_text(const SinkError& error) {
  return fmt::format("SinkError({:?})", error.text);
}

std::string debug_text(ScrollOutcome outcome) {
  return outcome == ScrollOutcome::Posted ? "Posted" : "Skipped";
}

std::string debug_text(const Result<ScrollOutcome, SinkError>& result) {
  if (result.ok()) {
    return fmt::format("Ok({})", debug_text(result.value()));
  }
  return fmt::format("Err({})", debug_text(result.error()));
}

void ReleaseResult::merge(ReleaseResult later) {
  pen_failures += later.pen_failures;
  key_failures += later.key_failures;
  if (later.last_error) {
    last_error = std::move(later.last_error);
  }
}

ReleaseResult InputSink::release_all() {
  ReleaseResult result = release_pen();
  result.merge(release_keys());
  return result;
}

std::optional<PenFrame> InputSink::click_position(const PenFrame* pen_in_range,
                                                  const ScreenRect& base) const {
  if (pen_in_range != nullptr) {
    return *pen_in_range;
  }
  const std::optional<ScreenPoint> cursor = cursor_position();
  if (!cursor) {
    return std::nullopt;
  }
  const ScreenPoint clamped = clamp_into(*cursor, base);
  if (!std::isfinite(clamped.x) || !std::isfinite(clamped.y)) {
    return std::nullopt;
  }
  PenFrame at;
  at.x = clamped.x;
  at.y = clamped.y;
  at.abs_x = normalised_position(clamped.x, base.x, base.width);
  at.abs_y = normalised_position(clamped.y, base.y, base.height);
  return at;
}

std::optional<ScreenPoint> InputSink::scroll_position(const PenFrame* pen_in_range) const {
  if (pen_in_range != nullptr) {
    return ScreenPoint{pen_in_range->x, pen_in_range->y};
  }
  return cursor_position();
}

}  // namespace tamrin
