#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>

#include "core/input/input_sink.hpp"

namespace tamrin {

// A line per input event the headless sinks were handed, with the host clock in nanoseconds, so
// that a tester can check order, duplicates and release times after the run (TAMRIN_INPUT_RECORD):
//   "T pen STEP X Y"   one pen frame, X and Y in screen pixels
//   "T key"            one key, modifier, tap or text event
//   "T release-pen"    the pen lifted by a release
//   "T release-keys"   held keys released
// Lines are flushed as they are written; the sinks call it under the host lock, one at a time.
class HeadlessRecord {
 public:
  // Nothing when the file cannot be created.
  static std::unique_ptr<HeadlessRecord> create(const std::filesystem::path& path);

  void pen(const PenFrame& frame);
  void event(std::string_view what);

 private:
  explicit HeadlessRecord(std::ofstream file) : file_(std::move(file)) {}

  std::ofstream file_;
};

// The record TAMRIN_INPUT_RECORD names, for either mode; nothing when the variable is unset or
// empty, or (with a warning) when the file cannot be created.
std::unique_ptr<HeadlessRecord> input_record_from_environment();

}  // namespace tamrin
