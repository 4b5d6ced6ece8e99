#include "connector/host/controller_change.hpp"

#include "connector/host/key_routing.hpp"
#include "connector/host/pen_routing.hpp"
#include "connector/host/scroll_routing.hpp"

namespace tamrin {

bool claim_control(RoutingContext& context, const LinkKey& link, std::uint64_t now) {
  const ControlAnswer answer = context.arbiter.claim_control(link, now);
  FrameCounters& counters = context.input.counters;
  if (answer.outcome == ControlOutcome::Denied) {
    if (context.arbiter.contains(link))
      ++counters.not_controller;
    else
      ++counters.not_tracked;
    return false;
  }
  // Unchanged, or the same link taking control again after a quiet spell.
  if (answer.outcome == ControlOutcome::Unchanged || answer.previous == link)
    return true;

  ReleaseResult released;
  if (context.input.pen.active())
    released.merge(lift_pen(context));
  const KeyState& keys = context.input.keys;
  if (keys.any_held() && keys.holder != link)
    released.merge(release_keys(context));
  stop_scroll(context);
  // Another link numbers its samples on its own; its first sample must not be judged old against
  // the previous controller's numbers.
  context.input.pen.last_sample_number.reset();
  install_mapping_for(context, link);
  context.notes.release(kControllerChanged, released);
  return true;
}

void install_mapping_for(RoutingContext& context, const LinkKey& link) {
  const auto geometry = context.input.geometries.find(link);
  const PenMappingConfig config = geometry != context.input.geometries.end()
                                      ? mapping_config(geometry->second, context.input.pen_rect)
                                      : PenMappingConfig{};
  context.mapping.set_configuration(config, context.input.pen.range == PenRange::InContact);
}

}  // namespace tamrin
