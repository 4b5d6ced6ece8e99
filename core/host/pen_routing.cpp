/*
 * Turns decoded pen samples into sink frames. route_pen drops samples that are not newer, builds
 * one set of frame values through the mapping, asks plan_pen_steps for the steps from the recorded
 * range, and sends one frame per step, updating the pen state after each step the sink took.
 * lift_pen is the release path, used when a step fails and by the tick. A contact stops any
 * running scroll, and out of contact pending mapping changes may take effect.
 */
#include "core/host/pen_routing.hpp"

#include <cmath>
#include <string>

#include "core/host/scroll_routing.hpp"

namespace tamrin {
namespace {

// The sample's converted values, with the mapped position in place of the converted one when the
// mapping gives a usable answer. Mapped once per sample: a relative mapping moves its anchor with
// every call.
PenFrame frame_values(RoutingContext& context, const PenSample& sample,
                      const ConvertedPenSample& converted, std::uint64_t now) {
  // The converted values stand when the mapped position is not usable.
  PenFrame values;
  values.x = converted.x;
  values.y = converted.y;
  values.tilt_x = converted.tilt_x;
  values.tilt_y = converted.tilt_y;
  values.abs_x = converted.normalised_x;
  values.abs_y = converted.normalised_y;
  values.pressure = converted.pressure;
  values.rotation = converted.rotation;

  const PenState& pen = context.input.pen;
  // A callback the mapping gets for the sink's scroll position at the in-range frame; it borrows
  // the context, so it lives only for this call.
  const PointerQuery pointer = [&context, &pen] {
    return context.sink.scroll_position(pen.in_range_frame());
  };
  const MappedPosition mapped =
      sample.phase == PenPhase::Leave
          ? context.mapping.map_leave(sample.x, sample.y)
          : context.mapping.map_sample(sample.x, sample.y, sample.phase == PenPhase::Contact, now,
                                       pointer);
  // Only the mapped position replaces the converted one, e.g. a NaN pressure keeps the converted x
  // and y.
  const bool usable = std::isfinite(mapped.x) && std::isfinite(mapped.y) &&
                      std::isfinite(converted.pressure) && converted.pressure >= 0 &&
                      converted.pressure <= 1 && std::isfinite(converted.rotation);
  if (usable) {
    values.x = mapped.x;
    values.y = mapped.y;
    values.abs_x = mapped.abs_x;
    values.abs_y = mapped.abs_y;
  }
  return values;
}

}  // namespace

PenSteps plan_pen_steps(PenRange range, bool recorded_eraser, std::uint8_t stroke,
                        const PenSample& sample) {
  PenSteps plan;
  // In contact no step is planned for an eraser change; a Lift or Leave in range changes nothing
  // either.
  if (sample.eraser != recorded_eraser) {
    if (range == PenRange::Out) {
      plan.record_eraser = true;
    } else if (range == PenRange::InRange &&
               (sample.phase == PenPhase::Hover || sample.phase == PenPhase::Contact)) {
      // Treating the pen as out makes the switch below plan an Enter, e.g. in range with a flipped
      // eraser, Hover gives Leave, Enter, Hover.
      plan.push(PenStep::Leave);
      plan.record_eraser = true;
      range = PenRange::Out;
    }
  }

  switch (sample.phase) {
    case PenPhase::Hover:
      if (range == PenRange::Out)
        plan.push(PenStep::Enter);
      else if (range == PenRange::InContact)
        plan.push(PenStep::Up);
      plan.push(PenStep::Hover);
      break;
    case PenPhase::Contact:
      if (range == PenRange::Out) {
        plan.push(PenStep::Enter);
        plan.push(PenStep::Down);
      } else if (range == PenRange::InRange) {
        plan.push(PenStep::Down);
      } else if (sample.stroke != 0 && sample.stroke != stroke) {
        plan.push(PenStep::Up);
        plan.push(PenStep::Down);
      } else {
        plan.push(PenStep::Drag);
      }
      break;
    // A lift out of contact yields no steps.
    case PenPhase::Lift:
      if (range == PenRange::InContact)
        plan.push(PenStep::Up);
      break;
    case PenPhase::Leave:
      if (range == PenRange::InContact)
        plan.push(PenStep::Up);
      if (range != PenRange::Out)
        plan.push(PenStep::Leave);
      break;
  }
  return plan;
}

PenRange range_after(PenStep step) {
  switch (step) {
    case PenStep::Down:
    case PenStep::Drag:
      return PenRange::InContact;
    case PenStep::Leave:
      return PenRange::Out;
    case PenStep::Enter:
    case PenStep::Hover:
    case PenStep::Up:
      break;
  }
  // Enter, Hover and Up leave the pen in range.
  return PenRange::InRange;
}

void route_pen(RoutingContext& context, const LinkKey& link, const PenSample& sample,
               const ConvertedPenSample& converted, std::uint64_t now) {
  PenState& pen = context.input.pen;
  FrameCounters& counters = context.input.counters;
  // This happens before the age check, so even an old contact sample stops the scroll.
  if (sample.phase == PenPhase::Contact && context.input.scroll.running())
    stop_scroll(context);

  // Wrapping difference: last 0xFFFFFFFF and new 0 give 1 and pass; an equal number gives 0 and is
  // refused.
  if (pen.last_sample_number &&
      static_cast<std::int32_t>(sample.sample_number - *pen.last_sample_number) < 1) {
    ++counters.refused;
    return;
  }
  // Recorded before the steps run, so a sample whose step fails is not taken again.
  pen.last_sample_number = sample.sample_number;

  const PenFrame values = frame_values(context, sample, converted, now);
  const PenSteps plan = plan_pen_steps(pen.range, pen.eraser, pen.stroke, sample);
  // In range, the old end leaves first and the new one is recorded once it has.
  if (plan.record_eraser && pen.range == PenRange::Out)
    pen.eraser = sample.eraser;

  bool first = true;
  for (PenStep step : plan.view()) {
    // A lift carries no contact values of its own; its Up repeats the last contact.
    PenFrame frame = step == PenStep::Up && sample.phase == PenPhase::Lift && pen.last_contact
                         ? *pen.last_contact
                         : values;
    frame.step = step;
    frame.eraser = pen.eraser;
    // The sink learns of a new sample only when the plan has a step.
    if (first) {
      context.sink.begin_pen_sample();
      first = false;
    }
    if (auto sent = context.sink.pen(frame); !sent) {
      ++counters.sink_errors;
      context.notes.log(LogLevel::Warning, "pen input failed: " + display_text(sent.error()));
      // The lift's result becomes a release note; later steps of the sample are skipped.
      context.notes.release(kPenStepFailed, lift_pen(context));
      break;
    }
    pen.range = range_after(step);
    if (step == PenStep::Leave && plan.record_eraser)
      pen.eraser = sample.eraser;
    if (step == PenStep::Down)
      pen.stroke = sample.stroke;
    pen.last_frame = frame;
    if (pen.range == PenRange::InContact)
      pen.last_contact = frame;
  }

  if (pen.active())
    pen.owner = link;
  else
    pen.owner.reset();
  pen.last_sample_time = now;
  context.arbiter.note_input(link, now);
  // Counted once the sample got past the age check, whatever its steps did.
  ++counters.accepted;
  if (pen.range != PenRange::InContact)
    context.mapping.apply_pending(pen.range == PenRange::Out);
}

ReleaseResult lift_pen(RoutingContext& context) {
  PenState& pen = context.input.pen;
  // Nothing to lift: no sink call and an empty result.
  if (!pen.active())
    return {};
  ReleaseResult result = context.sink.release_pen();
  if (result.pen_failures == 0) {
    pen.range = PenRange::Out;
    pen.owner.reset();
    // Out of contact, a configuration that waited for the stroke to end may take effect.
    context.mapping.apply_pending(true);
  }
  return result;
}

}  // namespace tamrin
