#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "core/input/screen_geometry.hpp"

namespace tamrin {

// The part of the base rectangle that the iPad's drawing area stands for, as fractions.
struct AreaFractions {
  double fx = 0;
  double fy = 0;
  double fw = 1;
  double fh = 1;

  friend bool operator==(const AreaFractions&, const AreaFractions&) = default;
};

// 0 whole, 1 centre (half by half), 2 left half, 3 right half; any other value counts as whole.
AreaFractions area_fractions(std::uint8_t selector);

// How samples land on the screen. A default value is the configuration used while the
// controlling link has sent no valid display geometry.
struct PenMappingConfig {
  bool ipad_size_known = false;
  double ipad_width = 0;  // points
  double ipad_height = 0;
  bool own_base = false;
  ScreenRect base;  // used when own_base
  double scale = 1;
  AreaFractions area;
  bool relative = false;
  bool keep_aspect = true;
  bool accelerate = true;

  friend bool operator==(const PenMappingConfig&, const PenMappingConfig&) = default;
};

// The fields of a display geometry (M) frame that shape the mapping, as decoded.
struct MappingGeometry {
  std::uint8_t form = 1;  // 1 or 2; form 1 has no selector, base choice or options
  bool relative = false;
  std::uint8_t area_selector = 0;
  std::uint8_t base_choice = 0;  // 1: the host's pen rectangle, when it holds one
  std::uint8_t options = 3;      // bit 0 keeps the aspect ratio; 2 or 3 accelerates
  float scale = 1;
  float width = 0;  // points
  float height = 0;
};

PenMappingConfig mapping_config(const MappingGeometry& geometry,
                                const std::optional<ScreenRect>& host_pen_rect);

// A mapped position as the pen frame carries it: clamped into the base rectangle, and normalised
// to 0..32767 across it.
struct MappedPosition {
  double x = 0;
  double y = 0;
  std::int32_t abs_x = 0;
  std::int32_t abs_y = 0;

  friend bool operator==(const MappedPosition&, const MappedPosition&) = default;
};

// The pointer position a relative mapping starts from when the pen approaches; asked only then.
using PointerQuery = std::function<std::optional<ScreenPoint>()>;

// Maps the iPad's 0..1 sample coordinates onto the screen: absolute onto an area of it, or
// relative like a trackpad. A new configuration never moves a stroke in progress: while the pen
// is down it waits as pending until the pen leaves contact.
class PenMapping {
 public:
  explicit PenMapping(ScreenSize screen);

  // Position of a hover, contact or lift sample.
  MappedPosition map_sample(double x, double y, bool contact, std::uint64_t now,
                            const PointerQuery& pointer);
  // Position of a leave sample.
  MappedPosition map_leave(double x, double y) const;

  // deferred: the pen is in contact, so the configuration waits until apply_pending.
  void set_configuration(const PenMappingConfig& config, bool deferred);
  // After every sample that leaves the pen out of contact. Out of range, the next approach
  // starts afresh from the pointer.
  void apply_pending(bool out_of_range);
  // A new screen; the relative state is forgotten.
  void reset(ScreenSize screen);

  const PenMappingConfig& configuration() const { return current_; }
  const std::optional<PenMappingConfig>& pending() const { return pending_; }
  ScreenSize screen() const { return screen_; }
  ScreenRect base_rect() const;
  ScreenRect area_rect() const;

 private:
  ScreenPoint map_absolute(double x, double y) const;
  ScreenPoint map_relative(double x, double y, bool contact, std::uint64_t now,
                           const PointerQuery& pointer);
  MappedPosition hand_on(ScreenPoint point) const;
  void install(const PenMappingConfig& config);

  ScreenSize screen_;
  PenMappingConfig current_;
  std::optional<PenMappingConfig> pending_;

  // Relative state.
  std::optional<ScreenPoint> held_;
  std::optional<ScreenPoint> anchor_;  // iPad points
  bool previous_contact_ = false;
  std::uint64_t previous_time_ = 0;
  std::uint64_t last_movement_ = 0;
};

}  // namespace tamrin
