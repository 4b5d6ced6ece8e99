#include "core/host/controller_change.hpp"

#include "core/host/key_routing.hpp"
#include "core/host/pen_routing.hpp"
#include "core/host/scroll_routing.hpp"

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
  if (answer.outcome == ControlOutcome::Unchanged)
    return true;

  // Control may also come back to the same link after a quiet spell; another link may have
  // pressed keys meanwhile, and they must not stay down under this link's pen.
  const KeyState& keys = context.input.keys;
  const bool handed_over = answer.previous != link;
  const bool keys_of_another = keys.any_held() && keys.holder != link;
  if (!handed_over && !keys_of_another)
    return true;

  ReleaseResult released;
  if (handed_over && context.input.pen.active())
    released.merge(lift_pen(context));
  if (keys_of_another)
    released.merge(release_keys(context));
  if (handed_over) {
    stop_scroll(context);
    // Another link numbers its samples on its own; its first sample must not be judged old
    // against the previous controller's numbers.
    context.input.pen.last_sample_number.reset();
    install_mapping_for(context, link);
  }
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
