#include "tests/support/input_record.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tamrin::test {

std::vector<RecordedInput> read_input_record(const std::filesystem::path& path) {
  std::vector<RecordedInput> out;
  std::ifstream file(path);
  if (!file) {
    ADD_FAILURE() << "no input record at " << path;
    return out;
  }
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    RecordedInput input;
    fields >> input.time >> input.what;
    if (input.what == "pen")
      fields >> input.step >> input.x >> input.y;
    if (!fields || input.what.empty()) {
      ADD_FAILURE() << "unreadable input record line: " << line;
      continue;
    }
    out.push_back(std::move(input));
  }
  return out;
}

std::vector<std::vector<double>> stroke_xs(const std::vector<RecordedInput>& record) {
  std::vector<std::vector<double>> strokes;
  bool in_contact = false;
  for (const RecordedInput& input : record) {
    const bool contact = input.what == "pen" && (input.step == "Down" || input.step == "Drag");
    const bool ends = (input.what == "pen" && (input.step == "Up" || input.step == "Leave")) ||
                      input.what == "release-pen";
    if (contact) {
      if (!in_contact)
        strokes.emplace_back();
      in_contact = true;
      strokes.back().push_back(input.x);
    } else if (ends) {
      in_contact = false;
    }
  }
  return strokes;
}

}  // namespace tamrin::test
