/*
 * Checks how pen frames become an SVG picture: contact frames from Down through Drag become line
 * segments, a lone point becomes a dot, and strokes end at Up, Leave or a release. Tests build
 * frames with the frame helper, feed them to HeadlessStrokes::add, then read svg() back with
 * elements, which keeps only the lines of one element kind. Further tests cover the point limit
 * and CountingSinks, which counts pen frames while passing them and releases on to a shared
 * HeadlessStrokes. The last test checks that write_text_file replaces a file's whole content.
 */
#include "connector/headless/headless_strokes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "connector/headless/counting_sinks.hpp"

namespace tamrin {
namespace {

// Pressure defaults to half and eraser to off, so calls name only the step and position unless a
// test checks width or the eraser colour.
PenFrame frame(PenStep step, double x, double y, double pressure = 0.5, bool eraser = false) {
  return PenFrame{.x = x, .y = y, .pressure = pressure, .step = step, .eraser = eraser};
}

// The drawn elements of the picture, one per line, in order.
std::vector<std::string> elements(const std::string& svg, const std::string& kind) {
  std::vector<std::string> found;
  std::istringstream lines(svg);
  for (std::string line; std::getline(lines, line);) {
    // rfind from position 0 can only match at the start, so this is a prefix test; the trailing
    // space keeps one kind from matching a longer element name.
    if (line.rfind("<" + kind + " ", 0) == 0)
      found.push_back(line);
  }
  return found;
}

TEST(HeadlessStrokesTest, DrawsContactOnlyOneLinePerSegment) {
  HeadlessStrokes strokes({1920, 1080});
  strokes.add(frame(PenStep::Enter, 10, 10));
  strokes.add(frame(PenStep::Hover, 20, 20));
  // Enter and Hover draw nothing; the first segment runs from this Down to the next Drag. Its
  // pressures 0.0 and 1.0 average to 0.5, giving 1 + 0.5 × 9 = 5.50 px, and the next segment, with
  // both ends at 1.0, gives 10.00.
  strokes.add(frame(PenStep::Down, 100, 200, 0.0));
  strokes.add(frame(PenStep::Drag, 110, 210, 1.0));
  strokes.add(frame(PenStep::Drag, 120.25, 220.75, 1.0));
  // The Up point (120, 220) is not joined to the last drag, so only two segments appear.
  strokes.add(frame(PenStep::Up, 120, 220, 0.0));
  strokes.add(frame(PenStep::Hover, 500, 500));
  strokes.add(frame(PenStep::Leave, 500, 500));

  const std::string svg = strokes.svg();
  EXPECT_NE(svg.find("viewBox=\"0 0 1920 1080\""), std::string::npos);
  EXPECT_EQ(elements(svg, "circle").size(), 0u);
  const auto lines = elements(svg, "line");
  ASSERT_EQ(lines.size(), 2u);
  // Width follows the mean pressure of the segment's ends: 1 px at none, 10 px at full.
  EXPECT_EQ(lines[0],
            "<line x1=\"100.0\" y1=\"200.0\" x2=\"110.0\" y2=\"210.0\" stroke=\"#1f3c88\" "
            "stroke-width=\"5.50\"/>");
  // Coordinates print with one decimal, so 120.25 appears as 120.2 and 220.75 as 220.8.
  EXPECT_EQ(lines[1],
            "<line x1=\"110.0\" y1=\"210.0\" x2=\"120.2\" y2=\"220.8\" stroke=\"#1f3c88\" "
            "stroke-width=\"10.00\"/>");
}

TEST(HeadlessStrokesTest, StrokesEndAtUpLeaveAndRelease) {
  HeadlessStrokes strokes({800, 600});
  // A tap: one point, drawn as a dot.
  strokes.add(frame(PenStep::Down, 10, 10, 1.0));
  strokes.add(frame(PenStep::Up, 10, 10));
  // A stroke cut by a release from the host; the next drag starts a new stroke.
  strokes.add(frame(PenStep::Down, 50, 50));
  strokes.add(frame(PenStep::Drag, 60, 50));
  // lift() stands for the host's release: it ends the stroke, so the drag at (300, 300) starts
  // another and no line joins (60, 50) to it.
  strokes.lift();
  strokes.add(frame(PenStep::Drag, 300, 300));
  strokes.add(frame(PenStep::Drag, 310, 300));
  // Leave ends the second stroke, so the eraser's Down begins a fresh one.
  strokes.add(frame(PenStep::Leave, 310, 300));
  // The eraser end in its own colour.
  strokes.add(frame(PenStep::Down, 400, 400, 0.5, true));
  strokes.add(frame(PenStep::Drag, 420, 400, 0.5, true));

  const std::string svg = strokes.svg();
  const auto dots = elements(svg, "circle");
  ASSERT_EQ(dots.size(), 1u);
  EXPECT_EQ(dots[0], "<circle cx=\"10.0\" cy=\"10.0\" r=\"5.00\" fill=\"#1f3c88\"/>");
  const auto lines = elements(svg, "line");
  ASSERT_EQ(lines.size(), 3u);
  // No segment joins the release point to where the pen came down again.
  EXPECT_NE(lines[0].find("x1=\"50.0\" y1=\"50.0\" x2=\"60.0\""), std::string::npos);
  EXPECT_NE(lines[1].find("x1=\"300.0\" y1=\"300.0\" x2=\"310.0\""), std::string::npos);
  // Only the eraser segment takes the second colour; the earlier lines keep #1f3c88.
  EXPECT_NE(lines[2].find("stroke=\"#d9480f\""), std::string::npos);
}

TEST(HeadlessStrokesTest, KeepsAtMostTheLimitOfPoints) {
  HeadlessStrokes strokes({1920, 1080});
  strokes.add(frame(PenStep::Down, 0, 0));
  // One Down and kMaxPoints + 9 drags offer kMaxPoints + 10 points; only kMaxPoints are kept, and
  // they join into kMaxPoints − 1 segments. The modulo keeps x inside the 1920-wide picture.
  for (std::size_t i = 1; i < HeadlessStrokes::kMaxPoints + 10; ++i)
    strokes.add(frame(PenStep::Drag, static_cast<double>(i % 1920), 5));
  EXPECT_EQ(elements(strokes.svg(), "line").size(), HeadlessStrokes::kMaxPoints - 1);
}

TEST(HeadlessStrokesTest, CountingSinksHandFramesAndReleasesOn) {
  auto strokes = std::make_shared<HeadlessStrokes>(CountingSinks::kScreen);
  std::ostringstream out;
  HeadlessTotals totals;
  CountingSinks sinks(out, totals, {}, strokes);
  sinks.begin_pen_sample();
  ASSERT_TRUE(sinks.pen(frame(PenStep::Down, 1, 1)).ok());
  sinks.begin_pen_sample();
  ASSERT_TRUE(sinks.pen(frame(PenStep::Drag, 2, 2)).ok());
  // The release splits the frames into two strokes, 1→2 and 3→4, hence two lines, while all four
  // frames still count in totals.pens.
  EXPECT_TRUE(sinks.release_pen().ok());
  sinks.begin_pen_sample();
  ASSERT_TRUE(sinks.pen(frame(PenStep::Drag, 3, 3)).ok());
  sinks.begin_pen_sample();
  ASSERT_TRUE(sinks.pen(frame(PenStep::Drag, 4, 4)).ok());

  EXPECT_EQ(elements(strokes->svg(), "line").size(), 2u);
  EXPECT_EQ(totals.pens.load(), 4u);
}

TEST(HeadlessStrokesTest, WritesTheFileWhole) {
  const auto path = std::filesystem::temp_directory_path() / "headless_strokes_test.svg";
  // A longer text written first shows that the second write replaces the file rather than
  // overwriting only its start.
  ASSERT_TRUE(write_text_file(path, "longer text first").ok());
  ASSERT_TRUE(write_text_file(path, "<svg/>\n").ok());
  std::ifstream file(path);
  const std::string read((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(read, "<svg/>\n");
  std::filesystem::remove(path);

  // A path under a missing folder must fail, with an error text that names that folder.
  const auto missing = std::filesystem::temp_directory_path() / "no such folder" / "x.svg";
  const auto failed = write_text_file(missing, "x");
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("no such folder"), std::string::npos);
}

}  // namespace
}  // namespace tamrin
