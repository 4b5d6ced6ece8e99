#include "connector/headless/counting_sinks.hpp"

#include <fmt/format.h>

#include <utility>

namespace tamrin {

namespace {

// Progress lines for the first event and every 50th, so a tester sees input arrive without a
// line per sample.
bool progress_due(std::uint64_t total) {
  return total == 1 || total % 50 == 0;
}

}  // namespace

HeadlessTotals& headless_totals() {
  static HeadlessTotals totals;
  return totals;
}

std::string totals_line(const HeadlessTotals& totals) {
  return fmt::format("done pens={} keys={} scrolls={}", totals.pens.load(), totals.keys.load(),
                     totals.scrolls.load());
}

CountingSinks::CountingSinks(std::ostream& out, HeadlessTotals& totals,
                             std::unique_ptr<InputSink> inner,
                             std::shared_ptr<HeadlessStrokes> strokes,
                             std::unique_ptr<HeadlessRecord> record)
    : out_(out),
      totals_(totals),
      inner_(std::move(inner)),
      strokes_(std::move(strokes)),
      record_(std::move(record)) {}

void CountingSinks::begin_pen_sample() {
  sample_open_ = true;
  if (inner_) {
    inner_->begin_pen_sample();
  }
}

Result<void, SinkError> CountingSinks::pen(const PenFrame& frame) {
  if (sample_open_) {
    sample_open_ = false;
    const std::uint64_t total = totals_.pens.fetch_add(1, std::memory_order_relaxed) + 1;
    if (progress_due(total)) {
      out_ << "pens=" << total << '\n' << std::flush;
    }
  }
  if (strokes_) {
    strokes_->add(frame);
  }
  if (record_) {
    record_->pen(frame);
  }
  if (inner_) {
    return inner_->pen(frame);
  }
  return {};
}

Result<void, SinkError> CountingSinks::secondary_click(bool down, const PenFrame& at) {
  if (inner_) {
    return inner_->secondary_click(down, at);
  }
  return {};
}

void CountingSinks::count_keys(std::uint64_t events) {
  totals_.keys.fetch_add(events, std::memory_order_relaxed);
  if (record_) {
    record_->event("key");
  }
}

Result<void, SinkError> CountingSinks::key(bool down, std::uint16_t apple_key_code) {
  count_keys(1);
  if (inner_) {
    return inner_->key(down, apple_key_code);
  }
  return {};
}

Result<void, SinkError> CountingSinks::modifiers(std::uint32_t mask, std::uint16_t changed_key) {
  count_keys(1);
  if (inner_) {
    return inner_->modifiers(mask, changed_key);
  }
  return {};
}

Result<ScrollOutcome, SinkError> CountingSinks::scroll(std::uint8_t phase, std::int32_t vertical,
                                                       std::int32_t horizontal) {
  const std::uint64_t total = totals_.scrolls.fetch_add(1, std::memory_order_relaxed) + 1;
  Result<ScrollOutcome, SinkError> outcome =
      inner_ ? inner_->scroll(phase, vertical, horizontal)
             : Result<ScrollOutcome, SinkError>(ScrollOutcome::Posted);
  if (progress_due(total)) {
    out_ << "scrolls=" << total << ' ' << debug_text(outcome) << '\n' << std::flush;
  }
  return outcome;
}

Result<void, SinkError> CountingSinks::type_text(std::span<const char16_t> units) {
  count_keys(2 * units.size());
  if (inner_) {
    return inner_->type_text(units);
  }
  return {};
}

Result<void, SinkError> CountingSinks::tap(std::span<const KeyItem> items) {
  count_keys(items.size());
  if (inner_) {
    return inner_->tap(items);
  }
  return {};
}

ReleaseResult CountingSinks::release_pen() {
  if (strokes_) {
    strokes_->lift();
  }
  if (record_) {
    record_->event("release-pen");
  }
  return inner_ ? inner_->release_pen() : ReleaseResult{};
}

void CountingSinks::contacts_cancelled() {
  if (strokes_) {
    strokes_->lift();
  }
  if (inner_) {
    inner_->contacts_cancelled();
  }
}

ReleaseResult CountingSinks::release_keys() {
  if (record_) {
    record_->event("release-keys");
  }
  return inner_ ? inner_->release_keys() : ReleaseResult{};
}

ModifierFlags CountingSinks::held_user_modifiers() const {
  return inner_ ? inner_->held_user_modifiers() : ModifierFlags{};
}

bool CountingSinks::is_reserved_shortcut(std::uint16_t apple_key_code, std::uint32_t mask) const {
  // Nothing reaches Windows, so Windows reserves nothing.
  return inner_ ? inner_->is_reserved_shortcut(apple_key_code, mask) : false;
}

ScreenSize CountingSinks::screen_size() const {
  return inner_ ? inner_->screen_size() : kScreen;
}

std::optional<ScreenPoint> CountingSinks::cursor_position() const {
  return inner_ ? inner_->cursor_position() : std::optional<ScreenPoint>(kCentre);
}

}  // namespace tamrin
