#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/winput/ink_calls.hpp"

namespace tamrin::test {

// Windows' rules for injecting a synthetic pen, written from Microsoft's documentation, as a judge
// of every record the sink sends. It answers each call as Windows would, keeps the pointer's
// state as Windows would, and notes each record Windows would refuse as a fault. Rules the
// documentation states loosely are warnings, kept apart. Uses no test framework, so that the fuzz
// targets can run it too.
class PenContract {
 public:
  enum class Pointer : std::uint8_t { Out, Hovering, InContact };

  struct Accepted {
    PenRecord record;
    std::uint64_t performance_count = 0;
  };

  // One call of InjectSyntheticPointerInput; the Win32 error, or nothing when taken.
  std::optional<std::uint32_t> inject(const PenRecord& record, std::uint64_t performance_count);
  void renew_device();
  // QueryPerformanceCounter: a 10 MHz counter that moves on a little at every reading, as time
  // passes between two calls.
  std::uint64_t read_counter();

  // Things that happen to Windows without the sink's doing. A display change cancels every
  // contact; a locked desktop cancels them and refuses every record until unlocked.
  void cancel_contacts();
  void set_locked(bool locked);
  // Refuses the next records with this error, as a failure Windows has its own reasons for; the
  // contact is cancelled as with any refused record.
  void refuse_next(std::uint32_t error, int count = 1);

  Pointer pointer() const { return pointer_; }
  const std::vector<std::string>& faults() const { return faults_; }
  const std::vector<std::string>& warnings() const { return warnings_; }
  const std::vector<Accepted>& accepted() const { return accepted_; }
  int renewals() const { return renewals_; }
  // Every fault, one a line, for a failure message.
  std::string fault_text() const;

  VirtualScreen desktop{0, 0, 1920, 1080};
  // The screen the sink was made for, the primary monitor, whose corner is the origin of the
  // sink's own coordinates.
  ScreenSize screen{1920, 1080};
  std::uint64_t counter = 50'000'000'000;
  // How far the counter moves at each reading: 2 µs.
  std::uint64_t counter_step = 20;
  bool keep_accepted = true;
  static constexpr std::uint64_t kFrequency = 10'000'000;

 private:
  // A refusal: the record is not taken and every active contact is cancelled.
  std::uint32_t refuse(std::uint32_t error);
  // A record Windows would refuse: a fault, and the refusal.
  std::uint32_t fault(const std::string& rule, const PenRecord& record);
  void warn(const std::string& rule, const PenRecord& record);
  // The rules on the record's own fields, whatever the pointer's state.
  bool fields_valid(const PenRecord& record);
  // The pointer's next state under the flag rules, or nothing when the record is refused.
  std::optional<Pointer> next_pointer(const PenRecord& record);

  Pointer pointer_ = Pointer::Out;
  bool inverted_ = false;
  std::optional<PenRecord> previous_;
  std::uint64_t previous_stamp_ = 0;
  std::uint64_t previous_call_ = 0;
  // The sink has not yet heard of a cancellation made behind its back, so one record that still
  // counts on the cancelled contact is its bad luck, not its fault.
  bool cancelled_unseen_ = false;
  bool locked_ = false;
  // A record refused as "not ready" must be sent again unchanged.
  std::optional<PenRecord> must_retry_;
  std::vector<std::uint32_t> scripted_;
  std::vector<std::string> faults_;
  std::vector<std::string> warnings_;
  std::vector<Accepted> accepted_;
  int renewals_ = 0;
};

// The calls behind an InkSink, answered by a contract that outlives them. Keys are taken whole.
class ContractInkCalls final : public InkCalls {
 public:
  explicit ContractInkCalls(PenContract& contract) : contract_(contract) {}

  Result<void, std::uint32_t> inject_pen(const PenRecord& record, std::uint32_t frame_id,
                                         std::uint64_t performance_count) override;
  Result<void, std::uint32_t> renew_pen_device() override;
  std::uint64_t performance_count() const override { return contract_.read_counter(); }
  std::uint64_t performance_frequency() const override { return PenContract::kFrequency; }
  VirtualScreen virtual_screen() const override { return contract_.desktop; }
  std::uint32_t send_input(std::span<const InputRecord> records) override {
    return static_cast<std::uint32_t>(records.size());
  }
  std::uint16_t scan_code(std::uint16_t virtual_key) const override { return virtual_key; }
  bool key_down_now(std::uint16_t) const override { return false; }
  std::optional<ScreenPoint> cursor_position() const override { return ScreenPoint{960, 540}; }

 private:
  PenContract& contract_;
};

}  // namespace tamrin::test
