/*
 * Appends timestamped lines to a file emptied on creation: pen frames with their step and
 * coordinates to three decimals, and free-form events, each flushed at once.
 */
#include "connector/headless_record.hpp"

#include <fmt/format.h>

#include <utility>

#include "connector/host_clock.hpp"

namespace tamrin {

std::unique_ptr<HeadlessRecord> HeadlessRecord::create(const std::filesystem::path& path) {
  std::ofstream file(path, std::ios::trunc);
  // A file that could not be opened yields null instead of a record.
  if (!file)
    return nullptr;
  return std::unique_ptr<HeadlessRecord>(new HeadlessRecord(std::move(file)));
}

void HeadlessRecord::pen(const PenFrame& frame) {
  file_ << fmt::format("{} pen {} {:.3f} {:.3f}\n", host_clock_now(), debug_text(frame.step),
                       frame.x, frame.y)
        << std::flush;
}

void HeadlessRecord::event(std::string_view what) {
  file_ << host_clock_now() << ' ' << what << '\n' << std::flush;
}

}  // namespace tamrin
