/*
 * Maps iPad pen samples in 0..1 coordinates to screen positions, either absolutely onto an area of
 * a base rectangle or relatively, moving a held pointer by the pen's travel like a trackpad.
 * mapping_config turns decoded geometry fields into a PenMappingConfig. set_configuration installs
 * it at once or keeps it pending for apply_pending. map_sample and map_leave choose the mode from
 * the current configuration and pass the point through hand_on. Relative mode carries the held
 * point, the anchor, the last contact flag and two timestamps between calls; install,
 * apply_pending and reset clear parts of that state.
 */
#include "core/mapping/pen_mapping.hpp"

#include <algorithm>
#include <cmath>

namespace tamrin {

namespace {

// The drawing area assumed for relative movement before the iPad has told its size.
constexpr double kDefaultIpadWidth = 1210;
constexpr double kDefaultIpadHeight = 834;
// Movement within this time of the last one is always followed, whatever the distance.
constexpr std::uint64_t kMovementHold = 50'000'000;
// A hover that lands this far (points) from the last one, after a pause, is a new approach.
constexpr double kJumpDistance = 64;
// Speeds are measured over at least this long, so that bunched samples do not look fast.
constexpr std::uint64_t kMinSpeedInterval = 4'000'000;
// Times are nanoseconds, since speed divides by 1e9, so the hold is 50 ms and the speed interval 4
// ms. Extra gain starts above 150 points per second and is full at 150 + 1350 = 1500.
constexpr double kAccelerationStart = 150;  // points per second
constexpr double kAccelerationSpan = 1350;
constexpr double kAccelerationMaxExtra = 0.5;

double finite_or(double value, double fallback) {
  return std::isfinite(value) ? value : fallback;
}

// NaN and infinities go to 0, the area's top or left edge.
double unit_interval(double value) {
  return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0;
}

}  // namespace

AreaFractions area_fractions(std::uint8_t selector) {
  switch (selector) {
    case 1:
      return {0.25, 0.25, 0.5, 0.5};
    case 2:
      return {0, 0, 0.5, 1};
    case 3:
      return {0.5, 0, 0.5, 1};
    default:
      return {0, 0, 1, 1};
  }
}

// Form 1 is forced to the whole area, the screen as base, and options 3, which keeps the aspect
// and accelerates. Options 2 accelerates without keeping the aspect. Scale is clamped to 0.25..3,
// so 5 becomes 3 and NaN becomes 1. Area and own base are set only in absolute mode. Base choice 1
// without a host rectangle stays on the screen.
PenMappingConfig mapping_config(const MappingGeometry& geometry,
                                const std::optional<ScreenRect>& host_pen_rect) {
  MappingGeometry fields = geometry;
  if (fields.form == 1) {
    fields.area_selector = 0;
    fields.base_choice = 0;
    fields.options = 3;
  }
  PenMappingConfig config;
  config.ipad_size_known = true;
  config.ipad_width = fields.width;
  config.ipad_height = fields.height;
  config.scale = std::isfinite(fields.scale) ? std::clamp<double>(fields.scale, 0.25, 3.0) : 1.0;
  config.relative = fields.relative;
  if (!fields.relative) {
    config.area = area_fractions(fields.area_selector);
    if (fields.base_choice == 1 && host_pen_rect) {
      config.own_base = true;
      config.base = *host_pen_rect;
    }
  }
  config.keep_aspect = (fields.options & 1) != 0;
  config.accelerate = fields.options >= 2;
  return config;
}

PenMapping::PenMapping(ScreenSize screen) : screen_(screen) {}

ScreenRect PenMapping::base_rect() const {
  return current_.own_base ? current_.base : screen_rect(screen_);
}

// For example, base 1920x1080 at the origin with the right-half fractions (0.5, 0, 0.5, 1) gives x
// 960, width 960 and height 1080.
ScreenRect PenMapping::area_rect() const {
  const ScreenRect base = base_rect();
  const AreaFractions& f = current_.area;
  return {base.x + base.width * f.fx, base.y + base.height * f.fy, base.width * f.fw,
          base.height * f.fh};
}

MappedPosition PenMapping::map_sample(double x, double y, bool contact, std::uint64_t now,
                                      const PointerQuery& pointer) {
  if (current_.relative) {
    return hand_on(map_relative(x, y, contact, now, pointer));
  }
  return hand_on(map_absolute(x, y));
}

// This is const and changes no relative state. With a held point it stays put in relative mode,
// whatever the leave coordinates. Before anything is held, the coordinates are mapped absolutely
// even in relative mode.
MappedPosition PenMapping::map_leave(double x, double y) const {
  if (current_.relative && held_) {
    return hand_on(clamp_into(*held_, area_rect()));
  }
  return hand_on(map_absolute(x, y));
}

ScreenPoint PenMapping::map_absolute(double x, double y) const {
  const ScreenRect area = area_rect();
  if (current_.keep_aspect && current_.ipad_size_known) {
    // Keep the middle of the iPad's area at the screen area's aspect ratio; its margins clamp
    // to the edges.
    const double g = (area.width / area.height) / (current_.ipad_width / current_.ipad_height);
    // Area 1920x1080 against an iPad of 1210x834 gives g ≈ 1.225. Then e ≈ 0.816 and the margin ≈
    // 0.092, so iPad y from 0.092 to 0.908 spans the whole area height.
    if (std::isfinite(g) && g > 0) {
      if (g < 1) {
        const double margin = (1 - g) / 2;
        if (std::isfinite(margin)) {
          x = (x - margin) / g;
        }
      } else {
        const double e = 1 / g;
        const double margin = (1 - e) / 2;
        if (std::isfinite(e) && e > 0 && std::isfinite(margin)) {
          y = (y - margin) / e;
        }
      }
    }
  }
  // Clamping to 0..1 puts the margins on the edges; finite_or keeps a non-finite area from leaking
  // out.
  const ScreenPoint mapped{area.x + unit_interval(x) * area.width,
                           area.y + unit_interval(y) * area.height};
  const ScreenPoint clamped = clamp_into(mapped, area);
  return {finite_or(clamped.x, area.x), finite_or(clamped.y, area.y)};
}

ScreenPoint PenMapping::map_relative(double x, double y, bool contact, std::uint64_t now,
                                     const PointerQuery& pointer) {
  const ScreenRect area = area_rect();
  const ScreenPoint centre{area.x + area.width / 2, area.y + area.height / 2};
  const double width = current_.ipad_size_known ? current_.ipad_width : kDefaultIpadWidth;
  const double height = current_.ipad_size_known ? current_.ipad_height : kDefaultIpadHeight;
  const double px = x * width;
  const double py = y * height;
  // A non-finite sample leaves every piece of relative state untouched.
  if (!std::isfinite(px) || !std::isfinite(py)) {
    return clamp_into(held_.value_or(centre), area);
  }

  ScreenPoint position;
  if (held_ && anchor_) {
    const double dx = px - anchor_->x;
    const double dy = py - anchor_->y;
    const double distance = std::hypot(dx, dy);
    // A clock that went backwards also counts as recent movement.
    const bool moving_recently = last_movement_ >= now || now - last_movement_ < kMovementHold;
    if (moving_recently || previous_contact_ || distance < kJumpDistance) {
      double gain = finite_or(current_.scale, 1);
      if (current_.accelerate) {
        // Elapsed is zero when time did not advance, then raised to 4 ms. For example, 10 points
        // in 10 ms is 1000 points per second. That gives u ≈ 0.63, a smoothstep of ≈ 0.69 and gain
        // × 1.345.
        const std::uint64_t elapsed =
            std::max(now > previous_time_ ? now - previous_time_ : 0, kMinSpeedInterval);
        const double speed = distance / (static_cast<double>(elapsed) / 1e9);
        if (speed > kAccelerationStart) {
          const double u = std::min((speed - kAccelerationStart) / kAccelerationSpan, 1.0);
          // Smoothstep up to the full extra gain.
          gain *= 1 + u * u * (3 - 2 * u) * kAccelerationMaxExtra;
        }
      }
      position = clamp_into(ScreenPoint{held_->x + dx * gain, held_->y + dy * gain}, area);
      // Only real travel renews the hold, so a still pen lets it run out.
      if (distance > 0) {
        last_movement_ = now;
      }
    } else {
      // A new approach after a pause: the pointer stays, only the anchor follows the pen.
      position = clamp_into(*held_, area);
      last_movement_ = now;
    }
  } else {
    // This branch also runs after install or apply_pending(true) cleared the anchor. The pointer
    // is asked first, then the held point, then the area centre.
    std::optional<ScreenPoint> start = pointer ? pointer() : std::nullopt;
    position = clamp_into(start.value_or(held_.value_or(centre)), area);
    last_movement_ = now;
  }
  // The anchor moves even when the pointer stayed, so the next movement is measured from this
  // sample.
  held_ = position;
  anchor_ = ScreenPoint{px, py};
  previous_contact_ = contact;
  previous_time_ = now;
  return position;
}

MappedPosition PenMapping::hand_on(ScreenPoint point) const {
  const ScreenRect base = base_rect();
  const ScreenPoint clamped = clamp_into(point, base);
  return {clamped.x, clamped.y, normalised_position(clamped.x, base.x, base.width),
          normalised_position(clamped.y, base.y, base.height)};
}

// Only a changed configuration clears the anchor. held_ survives, so the pointer does not jump.
void PenMapping::install(const PenMappingConfig& config) {
  if (config != current_) {
    current_ = config;
    // Movement restarts from the held position under the new geometry.
    anchor_.reset();
    previous_contact_ = false;
  }
}

// A deferred request equal to the current configuration cancels an earlier pending one, so the
// latest request wins.
void PenMapping::set_configuration(const PenMappingConfig& config, bool deferred) {
  if (deferred) {
    if (config == current_) {
      pending_.reset();
    } else {
      pending_ = config;
    }
    return;
  }
  pending_.reset();
  install(config);
}

void PenMapping::apply_pending(bool out_of_range) {
  if (out_of_range) {
    anchor_.reset();
    previous_contact_ = false;
  }
  if (pending_) {
    const PenMappingConfig config = *pending_;
    pending_.reset();
    install(config);
  }
}

// The current and pending configurations are kept.
void PenMapping::reset(ScreenSize screen) {
  screen_ = screen;
  held_.reset();
  anchor_.reset();
  previous_contact_ = false;
  previous_time_ = 0;
  last_movement_ = 0;
}

}  // namespace tamrin
