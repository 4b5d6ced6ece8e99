#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tamrin::test {

// One line of the headless connector's input record (TAMRIN_INPUT_RECORD).
struct RecordedInput {
  std::uint64_t time = 0;  // host clock, nanoseconds
  // "pen", "key", "release-pen" or "release-keys".
  std::string what;
  // For "pen": the step's name and the position in screen pixels.
  std::string step;
  double x = 0;
  double y = 0;
};

// Every line of the record at `path`; fails the calling test on a line it cannot read.
std::vector<RecordedInput> read_input_record(const std::filesystem::path& path);

// The contact positions of each stroke, from a Down (or the first Drag after a release) to its Up
// or release: one list of Down and Drag x positions per stroke, in record order.
std::vector<std::vector<double>> stroke_xs(const std::vector<RecordedInput>& record);

}  // namespace tamrin::test
