#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/input/screen_geometry.hpp"
#include "core/result.hpp"

namespace tamrin {

// One step of the pen's life. The eraser end can change only at Enter.
enum class PenStep : std::uint8_t { Enter = 0, Hover = 1, Down = 2, Drag = 3, Up = 4, Leave = 5 };

// "Enter", "Hover", ...
std::string debug_text(PenStep step);

// One pen step as the routing hands it to the sink.
struct PenFrame {
  double x = 0;  // screen pixels
  double y = 0;
  double tilt_x = 0;  // -1..1
  double tilt_y = 0;
  std::int32_t abs_x = 0;  // 0..32767 across the mapped base rectangle
  std::int32_t abs_y = 0;
  double pressure = 0;  // 0..1
  double rotation = 0;  // degrees, any value
  PenStep step = PenStep::Hover;
  bool eraser = false;

  friend bool operator==(const PenFrame&, const PenFrame&) = default;
};

// A sink failure is a text: the platform's reason, such as "pen inject 0x80070057".
struct SinkError {
  std::string text;

  friend bool operator==(const SinkError&, const SinkError&) = default;
};

// The text itself.
std::string display_text(const SinkError& error);
// SinkError("no Windows key").
std::string debug_text(const SinkError& error);

// What a wheel step did: Posted when input was sent, Skipped when there was nothing whole to send.
enum class ScrollOutcome : std::uint8_t { Posted, Skipped };

// "Posted", "Skipped".
std::string debug_text(ScrollOutcome outcome);
// "Ok(Posted)", "Err(SinkError(\"SendInput 0/2\"))": the form the headless runner prints.
std::string debug_text(const Result<ScrollOutcome, SinkError>& result);

// Phase 1 of a scroll call starts a gesture: the sink forgets its wheel remainders.
inline constexpr std::uint8_t kScrollPhaseBegin = 1;

// Modifier mask bits as the iPad sends them. Both Control and Command mean Ctrl on Windows, and
// Function has no Windows key.
inline constexpr std::uint32_t kModifierControl = 0x01;
inline constexpr std::uint32_t kModifierShift = 0x02;
inline constexpr std::uint32_t kModifierAlt = 0x04;
inline constexpr std::uint32_t kModifierCommand = 0x08;
inline constexpr std::uint32_t kModifierFunction = 0x10;

// The changed-key code that names the Function modifier in a modifier change.
inline constexpr std::uint16_t kFunctionModifierKey = 4;

// Which of Ctrl, Alt and Shift are down.
struct ModifierFlags {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;

  friend bool operator==(const ModifierFlags&, const ModifierFlags&) = default;
};

// One key as the tap operation sends it: a Windows virtual key, pressed or released.
struct KeyItem {
  std::uint16_t virtual_key = 0;
  std::uint8_t extended = 0;  // 0 or 1
  std::uint8_t up = 0;        // 0 press, 1 release

  friend bool operator==(const KeyItem&, const KeyItem&) = default;
};

// What letting go of held input cost. Each count is of single releases that failed (a lift that
// stopped early, a key-up or a modifier release that was not sent); failed releases stay held in
// the sink so that the next attempt covers them.
struct ReleaseResult {
  std::uint32_t pen_failures = 0;
  std::uint32_t key_failures = 0;
  // The last failure of the whole release, for the log.
  std::optional<SinkError> last_error;

  std::uint32_t failures() const { return pen_failures + key_failures; }
  bool ok() const { return failures() == 0; }

  // Adds the counts of a later release; its error, being later, wins.
  void merge(ReleaseResult later);
};

// Where the admitted iPad's input goes: the Windows pen, keyboard and wheel, or only counters.
// Every call happens under the host lock, one caller at a time.
class InputSink {
 public:
  InputSink() = default;
  InputSink(const InputSink&) = delete;
  InputSink& operator=(const InputSink&) = delete;
  virtual ~InputSink() = default;

  // Called by the routing once before the first frame of each pen sample that produces frames,
  // so that sinks counting samples count one per sample however many steps it yields.
  virtual void begin_pen_sample() {}

  virtual Result<void, SinkError> pen(const PenFrame& frame) = 0;
  // The barrel-button press (down) or release at a position; the frame's pressure, step and
  // eraser are ignored.
  virtual Result<void, SinkError> secondary_click(bool down, const PenFrame& at) = 0;
  virtual Result<void, SinkError> key(bool down, std::uint16_t apple_key_code) = 0;
  // Makes the held modifiers match the mask; changed_key is the iPad's code of the modifier key
  // that changed (kFunctionModifierKey for Function).
  virtual Result<void, SinkError> modifiers(std::uint32_t mask, std::uint16_t changed_key) = 0;
  // Amounts in the iPad's scroll units.
  virtual Result<ScrollOutcome, SinkError> scroll(std::uint8_t phase, std::int32_t vertical,
                                                  std::int32_t horizontal) = 0;
  virtual Result<void, SinkError> type_text(std::span<const char16_t> units) = 0;
  virtual Result<void, SinkError> tap(std::span<const KeyItem> items) = 0;

  // Lifts the pen if it is in range or in contact.
  virtual ReleaseResult release_pen() = 0;
  // Windows has ended the pen's contact and range on its own (a display change): forget them
  // without sending anything, so that the next contact starts anew.
  virtual void contacts_cancelled() {}
  // Releases every held key, then every held modifier.
  virtual ReleaseResult release_keys() = 0;
  // Pen first, then keys.
  ReleaseResult release_all();

  // Which of Ctrl, Alt and Shift the user is physically holding, not counting the sink's own.
  virtual ModifierFlags held_user_modifiers() const = 0;
  // Whether Windows keeps this key and modifier combination for itself.
  virtual bool is_reserved_shortcut(std::uint16_t apple_key_code, std::uint32_t mask) const = 0;

  virtual ScreenSize screen_size() const = 0;
  // The mouse cursor, or nothing when it cannot be read.
  virtual std::optional<ScreenPoint> cursor_position() const = 0;

  // `pen_in_range` is the last pen frame handed on while the pen is in range or in contact, else
  // null. A secondary click goes there, else to the cursor clamped into the mapping's base
  // rectangle; nothing when neither is known.
  std::optional<PenFrame> click_position(const PenFrame* pen_in_range,
                                         const ScreenRect& base) const;
  // Where a scroll gesture starts: the pen while in range, else the cursor as it is.
  std::optional<ScreenPoint> scroll_position(const PenFrame* pen_in_range) const;
};

}  // namespace tamrin
