#include "connector/headless/headless_record.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <utility>

#include "connector/host_clock.hpp"
#include "connector/log.hpp"

namespace tamrin {

std::unique_ptr<HeadlessRecord> HeadlessRecord::create(const std::filesystem::path& path) {
  std::ofstream file(path, std::ios::trunc);
  if (!file)
    return nullptr;
  return std::unique_ptr<HeadlessRecord>(new HeadlessRecord(std::move(file)));
}

std::unique_ptr<HeadlessRecord> input_record_from_environment() {
  const char* path = std::getenv("TAMRIN_INPUT_RECORD");
  if (path == nullptr || *path == '\0')
    return nullptr;
  auto record = HeadlessRecord::create(path);
  if (!record)
    log_write(LogLevel::Warning, fmt::format("input record: cannot write {}", path));
  return record;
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
