#pragma once

#include <cstdint>
#include <string_view>

#include "core/bytes.hpp"
#include "tests/support/pen_bytes.hpp"

namespace tamrin::test {

// Builders for front-app frames as the iPad sends them; any field may be set to a value the
// decoder must refuse.

inline Bytes front_app(char letter) {
  Bytes out;
  put_le(out, 0x4C4E5400u | static_cast<std::uint8_t>(letter), 4);
  return out;
}

inline void put_text(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

// C: kind, payload length and payload.
inline Bytes key_group(std::uint8_t kind, const Bytes& payload) {
  Bytes out = front_app('C');
  out.push_back(kind);
  out.push_back(static_cast<std::uint8_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

inline Bytes key_press(std::uint16_t key_code, std::uint8_t modifiers) {
  Bytes payload;
  put_le(payload, key_code, 2);
  payload.push_back(modifiers);
  return key_group(2, payload);
}

inline Bytes modifier_change(std::uint8_t modifiers, bool pressed) {
  return key_group(3, Bytes{modifiers, static_cast<std::uint8_t>(pressed ? 1 : 0)});
}

inline Bytes space_hold(bool pressed, std::uint16_t key_code = 49) {
  Bytes payload;
  put_le(payload, key_code, 2);
  payload.push_back(pressed ? 1 : 0);
  return key_group(6, payload);
}

inline Bytes text_payload(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

struct GeometryFields {
  std::uint8_t form = 2;
  std::uint8_t relative = 0;
  std::uint8_t area = 0;
  std::uint8_t base = 0;
  float scale = 1;
  float width = 1200;
  float height = 900;
  std::uint8_t options = 1;
};

// M, form 1 (20 bytes) or form 2 (24 bytes).
inline Bytes display_geometry(const GeometryFields& f) {
  Bytes out = front_app('M');
  out.push_back(f.form);
  out.push_back(f.relative);
  out.push_back(f.form == 2 ? f.area : 0);
  out.push_back(f.form == 2 ? f.base : 0);
  put_f32(out, f.scale);
  put_f32(out, f.width);
  put_f32(out, f.height);
  if (f.form == 2) {
    out.push_back(f.options);
    out.insert(out.end(), 3, 0);
  }
  return out;
}

struct ScrollFields {
  std::uint8_t phase = 2;
  std::uint16_t gesture = 1;
  std::uint32_t sequence = 1;
  float dx = 0;
  float dy = 0;
  float vx = 0;
  float vy = 0;
  float px = 0.5f;
  float py = 0.5f;
};

// U, 36 bytes.
inline Bytes scroll_step(const ScrollFields& f) {
  Bytes out = front_app('U');
  out.push_back(1);
  out.push_back(f.phase);
  put_le(out, f.gesture, 2);
  put_le(out, f.sequence, 4);
  for (float value : {f.dx, f.dy, f.vx, f.vy, f.px, f.py})
    put_f32(out, value);
  return out;
}

// W: Enter flag, chunk number, length and text.
inline Bytes text_frame(std::string_view text, std::uint16_t chunk = 1, bool enter = false) {
  Bytes out = front_app('W');
  out.push_back(1);
  out.push_back(enter ? 1 : 0);
  put_le(out, chunk, 2);
  put_le(out, text.size(), 2);
  put_text(out, text);
  return out;
}

// P, the display watch.
inline Bytes display_watch(bool on) {
  Bytes out = front_app('P');
  out.push_back(1);
  out.push_back(on ? 1 : 0);
  return out;
}

}  // namespace tamrin::test
