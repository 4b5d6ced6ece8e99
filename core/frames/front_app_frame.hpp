#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/bytes.hpp"
#include "core/mapping/pen_mapping.hpp"
#include "core/result.hpp"
#include "core/wire/wire_error.hpp"

namespace tamrin {

// A front-app frame starts with "LNT" and a type letter read as a big-endian number, so on the
// wire the letter comes first, then 0x54 0x4E 0x4C.
constexpr std::uint32_t front_app_magic(char letter) {
  return 0x4C4E5400u | static_cast<std::uint8_t>(letter);
}

// Longest identifier (an app's reverse-DNS bundle identifier) and longest text of a W frame.
inline constexpr std::size_t kMaxIdentifierBytes = 128;
inline constexpr std::size_t kMaxTypedTextBytes = 246;

// 1 to 128 bytes of A-Z, a-z, 0-9, "-" and "."; at least one dot, and no empty dot-separated
// segment.
bool is_valid_identifier(std::string_view identifier);

// --- Frames from the iPad ---

// C, the key group. Kind 1 is an app launch request; kinds 2 to 6 are key commands.
struct AppLaunch {
  std::string identifier;
  friend bool operator==(const AppLaunch&, const AppLaunch&) = default;
};

// Key code 0 to 127 (the iPad's key numbers, never a modifier key 54 to 63); modifiers below 32.
struct KeyPress {
  std::uint16_t key_code = 0;
  std::uint8_t modifiers = 0;
  friend bool operator==(const KeyPress&, const KeyPress&) = default;
};

struct ModifierChange {
  std::uint8_t modifiers = 0;
  bool pressed = false;
  friend bool operator==(const ModifierChange&, const ModifierChange&) = default;
};

struct SecondaryClick {
  friend bool operator==(const SecondaryClick&, const SecondaryClick&) = default;
};

struct NamedShortcut {
  std::string name;  // 1 to 64 bytes of UTF-8
  friend bool operator==(const NamedShortcut&, const NamedShortcut&) = default;
};

// Press or release of the space bar (key code 49).
struct SpaceHold {
  bool pressed = false;
  friend bool operator==(const SpaceHold&, const SpaceHold&) = default;
};

using KeyCommand = std::variant<KeyPress, ModifierChange, SecondaryClick, NamedShortcut, SpaceHold>;

// E: counted when accepted, no effect on Windows.
struct EFrame {
  std::uint8_t kind = 1;      // 1 to 3
  std::uint8_t argument = 0;  // below 16 for kind 3, else 0
  std::string identifier;
  friend bool operator==(const EFrame&, const EFrame&) = default;
};

// I, the front-app record: which app is in front on the iPad.
struct FrontAppRecord {
  std::uint32_t tag = 0;
  std::string first_text;   // at most 48 bytes
  std::string second_text;  // at most 24 bytes
  friend bool operator==(const FrontAppRecord&, const FrontAppRecord&) = default;
};

// J: the link wants to be told when the desktop goes away.
struct AwayWatch {
  friend bool operator==(const AwayWatch&, const AwayWatch&) = default;
};

// M, the iPad's display geometry, decoded straight into the fields that shape the pen mapping.
// Form 1 decodes as the whole screen, the screen as base and both mapping options on.
using DisplayGeometry = MappingGeometry;

// P: switch the display watch on or off.
struct DisplayWatch {
  bool on = false;
  friend bool operator==(const DisplayWatch&, const DisplayWatch&) = default;
};

// Q: counted when accepted, no effect on Windows.
struct QFrame {
  std::uint8_t kind = 1;   // 1 (no payload) or 2 (identifier)
  std::string identifier;  // kind 2 only
  friend bool operator==(const QFrame&, const QFrame&) = default;
};

enum class ScrollPhase : std::uint8_t { Begin = 1, Change = 2, Fling = 3, End = 4 };

// U, one step of a two-finger scroll gesture. Deltas arrive clamped to -1..1; velocities are at
// most 64 in magnitude and 0 unless the phase is Fling.
struct ScrollStep {
  ScrollPhase phase = ScrollPhase::Begin;
  std::uint16_t gesture = 0;
  std::uint32_t sequence = 0;
  float delta_x = 0;
  float delta_y = 0;
  float velocity_x = 0;
  float velocity_y = 0;
  float position_x = 0;  // 0 to 1
  float position_y = 0;
  friend bool operator==(const ScrollStep&, const ScrollStep&) = default;
};

// W, one complete text to type.
struct TextFrame {
  bool enter_after = false;
  std::uint16_t chunk = 0;  // echoed in the answer
  std::string text;         // 1 to 246 bytes, typable
  friend bool operator==(const TextFrame&, const TextFrame&) = default;
};

using FrontAppFrame = std::variant<AppLaunch, KeyCommand, EFrame, FrontAppRecord, AwayWatch,
                                   DisplayGeometry, DisplayWatch, QFrame, ScrollStep, TextFrame>;

// Whether the bytes carry the magic of a frame type the connector takes from the iPad (C, E, I,
// J, M, P, Q, U, W). Anything else is read as a pen sample.
bool is_front_app_frame(ByteView bytes);

// Decodes a frame whose magic is_front_app_frame accepts; every broken layout rule is an error
// and the frame counts as malformed.
Result<FrontAppFrame, WireError> decode_front_app_frame(ByteView bytes);

// --- Frames to the iPad ---

// T, the display reply: the size of the mapped desktop area, scaled by the iPad's scale.
struct DisplayReply {
  bool relative = false;
  std::uint8_t mapping_options = 0;
  float width = 1;  // 1 to 65536
  float height = 1;
  friend bool operator==(const DisplayReply&, const DisplayReply&) = default;
};

inline constexpr std::size_t kDisplayReplySize = 16;

// Answers to W frames, in the order their conditions are checked.
enum class TextAnswerCode : std::uint8_t {
  Queued = 1,
  InputDisabled = 2,
  Busy = 3,  // another link's texts are queued, or the queue is full
  Limited = 4,
  InputHeld = 5,      // keys held or the pen in contact
  NotController = 6,  // another link controls the input
  Dropped = 7,        // a queued text was dropped before it was fully typed
};

Bytes encode_display_reply(const DisplayReply& reply);
// F, the answer to a display watch: the last display reply as a whole T frame, or nothing.
Bytes encode_reply(const std::optional<DisplayReply>& last_display_reply);
// R, the answer to the W frame with this chunk number.
Bytes encode_text_answer(TextAnswerCode code, std::uint16_t chunk);
// B, the away notice: 1 locked, 2 asleep, 3 switched away.
Bytes encode_away_notice(std::uint8_t away_state);

}  // namespace tamrin
