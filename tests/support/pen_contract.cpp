#include "tests/support/pen_contract.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/winput/pen_record.hpp"

namespace tamrin::test {
namespace {

// Sources, as each rule below names them:
//  [touch]   "InjectTouchInput function (winuser.h)", Parameters and Remarks. Synthetic pointer
//            injection shares its contract for pointer flags, locations and time stamps.
//  [synth]   "InjectSyntheticPointerInput function (winuser.h)", Parameters.
//  [peninfo] "POINTER_PEN_INFO structure (winuser.h)", and the "Pen Flags" and "Pen Mask"
//            constant pages.
//  [hid]     Windows pen devices, "Pen button state transitions" of the HID pen guidance.

constexpr std::uint32_t kErrorAccessDenied = 5;

// POINTER_FLAG_* bits the contract names.
constexpr std::uint32_t kFlagNew = 0x1;
constexpr std::uint32_t kFlagButtons = 0x1F0;  // first to fifth button
constexpr std::uint32_t kFlagPrimary = 0x2000;
constexpr std::uint32_t kFlagConfidence = 0x4000;
constexpr std::uint32_t kFlagCanceled = 0x8000;
constexpr std::uint32_t kStateFlags = kPointerFlagDown | kPointerFlagUpdate | kPointerFlagUp |
                                      kPointerFlagInRange | kPointerFlagInContact;

// [touch] Remarks: stamps count at 0.1 ms resolution, and the next one must be a step later.
constexpr std::uint64_t kStampStep = PenContract::kFrequency / 10'000;

std::string describe(const PenRecord& record) {
  return fmt::format("flags {:#010x} change {} pen {:#x} mask {:#x} at {},{} pressure {}",
                     record.pointer_flags, record.button_change_type, record.pen_flags,
                     record.pen_mask, record.x, record.y, record.pressure);
}

}  // namespace

std::string PenContract::fault_text() const {
  std::string text;
  for (const std::string& fault : faults_)
    text += fault + "\n";
  return text;
}

std::uint64_t PenContract::read_counter() {
  counter += counter_step;
  return counter;
}

void PenContract::cancel_contacts() {
  // [touch] Remarks: a display change cancels every active contact.
  if (pointer_ != Pointer::Out)
    cancelled_unseen_ = true;
  pointer_ = Pointer::Out;
  must_retry_.reset();
}

void PenContract::set_locked(bool locked) {
  // Another desktop takes the input while this one is locked: the contact ends there, and records
  // for this desktop fail until it is back.
  if (locked)
    cancel_contacts();
  locked_ = locked;
}

void PenContract::refuse_next(std::uint32_t error, int count) {
  scripted_.insert(scripted_.end(), static_cast<std::size_t>(count), error);
}

void PenContract::renew_device() {
  ++renewals_;
  pointer_ = Pointer::Out;
  inverted_ = false;
  previous_.reset();
  previous_stamp_ = 0;
  cancelled_unseen_ = false;
  must_retry_.reset();
}

std::uint32_t PenContract::refuse(std::uint32_t error) {
  // [touch] Remarks: a refused record cancels every active injected contact. The sink hears of
  // the refusal, so nothing is unseen any more.
  pointer_ = Pointer::Out;
  cancelled_unseen_ = false;
  return error;
}

std::uint32_t PenContract::fault(const std::string& rule, const PenRecord& record) {
  faults_.push_back(rule + ": " + describe(record));
  return refuse(kErrorInvalidParameter);
}

void PenContract::warn(const std::string& rule, const PenRecord& record) {
  // The first few tell the story; a long run would only repeat them.
  constexpr std::size_t kKept = 16;
  if (warnings_.size() < kKept)
    warnings_.push_back(rule + ": " + describe(record));
}

bool PenContract::fields_valid(const PenRecord& record) {
  const std::size_t before = faults_.size();
  const auto field_fault = [&](const std::string& rule) {
    faults_.push_back(rule + ": " + describe(record));
  };
  // [synth] Parameters: the location counts from the virtual screen's top-left corner;
  // [touch] Parameters: every contact lies within the desktop.
  if (record.x < 0 || record.y < 0 || record.x >= desktop.width || record.y >= desktop.height)
    field_fault("location outside the virtual screen");
  // The pen draws on the primary monitor only, which starts at minus the virtual screen's origin.
  const std::int64_t on_screen_x = static_cast<std::int64_t>(record.x) + desktop.left;
  const std::int64_t on_screen_y = static_cast<std::int64_t>(record.y) + desktop.top;
  if (on_screen_x < 0 || on_screen_y < 0 || on_screen_x >= screen.width ||
      on_screen_y >= screen.height)
    field_fault("location off the screen the sink was made for");
  // [peninfo] pressure is normalised to 0..1024, rotation 0..359, each tilt -90..90.
  if (record.pressure > 1024)
    field_fault("pressure above 1024");
  if (record.rotation > 359)
    field_fault("rotation above 359");
  if (record.tilt_x < -90 || record.tilt_x > 90 || record.tilt_y < -90 || record.tilt_y > 90)
    field_fault("tilt outside -90..90");
  // [peninfo] Pen Flags names barrel, inverted and eraser; Pen Mask names pressure, rotation and
  // the two tilts.
  if ((record.pen_flags & ~(kPenFlagBarrel | kPenFlagInverted | kPenFlagEraser)) != 0)
    field_fault("pen flag outside PEN_FLAG_*");
  if ((record.pen_mask & ~kPenMaskAll) != 0)
    field_fault("pen mask outside PEN_MASK_*");
  const std::uint32_t known =
      kStateFlags | kFlagButtons | kFlagNew | kFlagPrimary | kFlagConfidence | kFlagCanceled;
  if ((record.pointer_flags & ~known) != 0)
    field_fault("pointer flag a pen does not use");
  // [touch] Remarks: a cancel goes with UP or UPDATE; our pen never cancels on its own.
  if ((record.pointer_flags & kFlagCanceled) != 0)
    field_fault("POINTER_FLAG_CANCELED");
  // [hid] The eraser reports contact only as the inverted end touching: eraser alone, or eraser
  // out of contact, is a state the guidance lists as invalid.
  const bool touching = (record.pointer_flags & kPointerFlagInContact) != 0;
  if ((record.pen_flags & kPenFlagEraser) != 0 &&
      (!touching || (record.pen_flags & kPenFlagInverted) == 0))
    field_fault("PEN_FLAG_ERASER without contact and PEN_FLAG_INVERTED");
  return faults_.size() == before;
}

std::optional<PenContract::Pointer> PenContract::next_pointer(const PenRecord& record) {
  // [touch] Remarks, the table of pointer flag combinations: each names a state and the only
  // ways between them; contact starts only through DOWN and ends only through UP.
  switch (record.pointer_flags & kStateFlags) {
    case kPointerFlagInRange | kPointerFlagUpdate:  // hover starts or moves
      if (pointer_ == Pointer::InContact)
        return std::nullopt;
      return Pointer::Hovering;
    case kPointerFlagInRange | kPointerFlagInContact | kPointerFlagDown:  // contact down
      if (pointer_ == Pointer::InContact)
        return std::nullopt;
      return Pointer::InContact;
    case kPointerFlagInRange | kPointerFlagInContact | kPointerFlagUpdate:  // contact moves
      if (pointer_ != Pointer::InContact)
        return std::nullopt;
      return Pointer::InContact;
    case kPointerFlagInRange | kPointerFlagUp:  // contact up, now hovering
      if (pointer_ != Pointer::InContact)
        return std::nullopt;
      return Pointer::Hovering;
    case kPointerFlagUpdate:  // hover ends
      if (pointer_ != Pointer::Hovering)
        return std::nullopt;
      return Pointer::Out;
    case kPointerFlagUp:  // contact ends
      if (pointer_ != Pointer::InContact)
        return std::nullopt;
      return Pointer::Out;
    default:
      return std::nullopt;
  }
}

std::optional<std::uint32_t> PenContract::inject(const PenRecord& record,
                                                 std::uint64_t performance_count) {
  const std::uint64_t now = read_counter();
  if (must_retry_ && *must_retry_ != record)
    warn("a record refused as not ready was not sent again", *must_retry_);
  must_retry_.reset();

  if (locked_)
    return refuse(kErrorAccessDenied);
  if (!scripted_.empty()) {
    const std::uint32_t error = scripted_.front();
    scripted_.erase(scripted_.begin());
    if (error == kErrorNotReady) {
      must_retry_ = record;
      return error;
    }
    return refuse(error);
  }

  if (!fields_valid(record))
    return refuse(kErrorInvalidParameter);

  // [touch] Remarks, input time stamps: never newer than the counter now; rising with every
  // frame; once stamped, every frame until the contacts are up carries a stamp; a stamp in the
  // same 0.1 ms step as the previous injection is "not ready" and must be sent again. Without
  // stamps the system stamps the call itself, and calls closer than 0.1 ms are "not ready" too.
  if (performance_count != 0) {
    if (performance_count > now)
      return fault("time stamp ahead of QueryPerformanceCounter", record);
    if (previous_stamp_ != 0 && performance_count < previous_stamp_)
      return fault("time stamp earlier than the previous one", record);
    if (previous_stamp_ != 0 && performance_count - previous_stamp_ < kStampStep) {
      must_retry_ = record;
      return kErrorNotReady;
    }
  } else {
    if (previous_stamp_ != 0 && pointer_ != Pointer::Out)
      return fault("time stamp missing after stamped frames", record);
    if (previous_call_ != 0 && now - previous_call_ < kStampStep) {
      must_retry_ = record;
      previous_call_ = now;
      return kErrorNotReady;
    }
  }

  const std::optional<Pointer> next = next_pointer(record);
  // [touch] Remarks: an UP sits where the previous frame was, or the injection fails and every
  // active contact is cancelled.
  const bool up = (record.pointer_flags & kPointerFlagUp) != 0;
  const bool moved_up = up && previous_ && (previous_->x != record.x || previous_->y != record.y);
  if (!next || moved_up) {
    // Right after a cancellation the sink could not know; one such record is no fault.
    if (cancelled_unseen_)
      return refuse(kErrorInvalidParameter);
    return fault(!next ? "pointer flags not valid from the pointer's state"
                       : "UP moved from the "
                         "previous frame",
                 record);
  }

  // [hid] The end in range stays the same from entering range to leaving it.
  const bool inverted = (record.pen_flags & kPenFlagInverted) != 0;
  if (pointer_ != Pointer::Out && *next != Pointer::Out && inverted != inverted_)
    return fault("pen end changed while in range", record);
  if (pointer_ != Pointer::Out && *next == Pointer::Out && inverted != inverted_)
    warn("pen end changed on leaving range", record);
  if (pointer_ == Pointer::Out)
    inverted_ = inverted;

  // [peninfo] pressure is the contact's; a contact with none reads as no touch at all.
  if (*next == Pointer::InContact && record.pressure == 0)
    warn("contact without pressure", record);
  if (*next != Pointer::InContact && record.pressure != 0)
    warn("pressure out of contact", record);
  if ((record.pointer_flags & (kFlagNew | kFlagPrimary | kFlagConfidence)) != 0)
    warn("POINTER_FLAG_NEW, PRIMARY or CONFIDENCE set on a synthetic pen", record);
  // [hid] The barrel button belongs to the writing end; the guidance lists no state of it with
  // the inverted end.
  if ((record.pen_flags & kPenFlagBarrel) != 0 && (record.pen_flags & kPenFlagInverted) != 0)
    warn("barrel button with the inverted end", record);

  pointer_ = *next;
  cancelled_unseen_ = false;
  previous_ = record;
  if (performance_count != 0)
    previous_stamp_ = performance_count;
  previous_call_ = now;
  if (keep_accepted)
    accepted_.push_back({record, performance_count});
  return std::nullopt;
}

Result<void, std::uint32_t> ContractInkCalls::inject_pen(const PenRecord& record, std::uint32_t,
                                                         std::uint64_t performance_count) {
  if (const std::optional<std::uint32_t> error = contract_.inject(record, performance_count))
    return Err{*error};
  return {};
}

Result<void, std::uint32_t> ContractInkCalls::renew_pen_device() {
  contract_.renew_device();
  return {};
}

}  // namespace tamrin::test
