// The tray application under faults, end to end on a terminal with simulated iPads: the desktop
// locked while an iPad draws with a key held, and usbmuxd stopping and coming back under a
// drawing cable iPad. Each checks the tray's log, what the iPads were told and the input record.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/input_record.hpp"
#include "tests/support/tray_run.hpp"

namespace tamrin {
namespace {

using namespace std::chrono_literals;
using test::PipedProgram;
using test::read_until;
using test::RecordedInput;
using test::TrayRun;

constexpr auto kWait = TrayRun::kWait;

bool is_contact(const RecordedInput& input) {
  return input.what == "pen" && (input.step == "Down" || input.step == "Drag");
}

// Waits until the record holds a contact sample and a key event.
bool wait_for_contact_and_key(const std::filesystem::path& record) {
  for (int i = 0; i < 200; ++i) {
    if (std::filesystem::exists(record)) {
      const auto inputs = test::read_input_record(record);
      const bool contact = std::any_of(inputs.begin(), inputs.end(), is_contact);
      const bool key = std::any_of(inputs.begin(), inputs.end(),
                                   [](const RecordedInput& input) { return input.what == "key"; });
      if (contact && key)
        return true;
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// Index of the last input for which `match` holds, or -1.
template <typename Match>
long last_index(const std::vector<RecordedInput>& inputs, Match match) {
  for (long i = static_cast<long>(inputs.size()) - 1; i >= 0; --i)
    if (match(inputs[static_cast<std::size_t>(i)]))
      return i;
  return -1;
}

// One paired iPad on both links: on the cable (behind its own usbmuxd stand-in) and over Wi-Fi,
// drawing with a modifier held down. The desktop locks mid-stroke: the pen is lifted and the key
// released, the Wi-Fi session gets the away notice and Goodbye Shutdown, the cable link the away
// notice and a close, and the tray says so; when the desktop is back, it says that too.
TEST(TrayFaults, DesktopLockReleasesHeldInputAndTellsEveryLink) {
  TrayRun run;
  const std::filesystem::path record = run.root() / "record";
  const std::string key = run.key_path("Pad L");

  // The cable iPad comes after the pairing: while it waits for a pairing of its own, the tray
  // takes it for another iPad.
  const std::string usbmuxd_port = std::to_string(test::free_tcp_port());
  ASSERT_NO_FATAL_FAILURE(run.start({"TAMRIN_INPUT_RECORD=" + record.string(),
                                     "USBMUXD_SOCKET_ADDRESS=127.0.0.1:" + usbmuxd_port}));
  ASSERT_NO_FATAL_FAILURE(run.pair_over_wifi("Pad L"));
  auto cable =
      test::start_padsim({"--usb", "--usbmuxd-port", usbmuxd_port, "--identity", key, "--name",
                          "Pad L", "--usb-wait", "60", "--away-watch", "--hold", "60"});
  ASSERT_TRUE(cable);
  ASSERT_TRUE(read_until(*cable, "usb-established", kWait)) << cable->err();

  auto drawing = test::start_padsim(
      {"--connect", TrayRun::kWifiAddress, "--identity", key, "--name", "Pad L", "--away-watch",
       "--draw", "line", "--samples", "4800", "--rate", "240", "--hold-modifiers", "1"});
  ASSERT_TRUE(drawing);
  ASSERT_TRUE(wait_for_contact_and_key(record)) << run.tray().transcript();

  run.set_desktop("locked");
  EXPECT_TRUE(
      run.tray().wait_for("info desktop away (Locked): links closed until it is back", kWait))
      << run.tray().transcript();
  EXPECT_TRUE(run.tray().wait_for(
      "info desktop Locked: input off, links closed; told 2 iPad(s) why", kWait))
      << run.tray().transcript();

  // Everything held was released, with the pen still down and the key still held at the time.
  const auto inputs = test::read_input_record(record);
  const long release_pen =
      last_index(inputs, [](const auto& i) { return i.what == "release-pen"; });
  const long release_keys =
      last_index(inputs, [](const auto& i) { return i.what == "release-keys"; });
  const long last_pen = last_index(inputs, [](const auto& i) { return i.what == "pen"; });
  const long last_key = last_index(inputs, [](const auto& i) { return i.what == "key"; });
  ASSERT_GE(last_pen, 0);
  EXPECT_TRUE(is_contact(inputs[static_cast<std::size_t>(last_pen)]))
      << "the pen was not down when the desktop locked: "
      << inputs[static_cast<std::size_t>(last_pen)].step;
  EXPECT_GT(release_pen, last_pen) << "the pen was not lifted after its last contact";
  EXPECT_GT(release_keys, last_key) << "the held key was not released";

  // The Wi-Fi iPad was told why and then said goodbye to.
  const PipedProgram::Exit wifi = drawing->finish(kWait);
  EXPECT_NE(wifi.out.find("frame B away=1\n"), std::string::npos) << wifi.out;
  EXPECT_NE(wifi.out.find("goodbye reason=5 Shutdown\n"), std::string::npos) << wifi.out;
  // The cable iPad was told why before its link closed.
  EXPECT_TRUE(read_until(*cable, "frame B away=1", kWait)) << cable->err();
  EXPECT_TRUE(read_until(*cable, "closed by=connector", kWait)) << cable->err();
  EXPECT_TRUE(run.terminal_shows("info USB: USB device 1 #1 closed: closed by this computer"))
      << run.tray().transcript();
  // No input after the lock.
  const auto later = test::read_input_record(record);
  EXPECT_EQ(last_index(later, is_contact), last_index(inputs, is_contact));

  run.set_desktop("");
  EXPECT_TRUE(run.tray().wait_for("info desktop back: links open again", kWait))
      << run.tray().transcript();
  EXPECT_TRUE(run.tray().wait_for("info desktop back: accepting iPads again", kWait))
      << run.tray().transcript();
  cable->kill();
  run.quit();
}

// The number of lines of `text` that hold `part`.
std::size_t count_lines(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    count += line.find(part) != std::string::npos ? 1 : 0;
  return count;
}

// A paired iPad draws on the cable; its usbmuxd stops mid-stroke and comes back 3 s later. The
// link manager's ladder retries at once, then after 0.5 s, 1 s and 2 s, so its first Listen
// after the return comes 3.5 s after the stop; the iPad is admitted again and draws again. The
// return comes 1.5 s after the retry at 1.5 s, so a busy machine that runs that retry late still
// sees the ladder's order.
TEST(TrayFaults, UsbmuxdStopsAndComesBackUnderADrawingCableIpad) {
  TrayRun run;
  const std::filesystem::path record = run.root() / "record";
  const std::string key = run.key_path("Pad R");
  const std::string usbmuxd_port = std::to_string(test::free_tcp_port());
  ASSERT_NO_FATAL_FAILURE(run.start({"TAMRIN_INPUT_RECORD=" + record.string(),
                                     "USBMUXD_SOCKET_ADDRESS=127.0.0.1:" + usbmuxd_port}));
  ASSERT_NO_FATAL_FAILURE(run.pair_over_wifi("Pad R"));

  auto cable = test::start_padsim(
      {"--usb", "--usbmuxd-port", usbmuxd_port, "--identity", key, "--name", "Pad R", "--usb-wait",
       "60", "--draw", "line", "--samples", "720", "--rate", "240", "--usbmuxd-outage", "1.5,3"});
  ASSERT_TRUE(cable);
  const PipedProgram::Exit pad = cable->finish(60s);
  run.quit();
  const std::string log = test::file_text(run.log_path());

  // The iPad's side, in order: drawing, the stop, the return, the manager's Listen, drawing again.
  std::vector<std::string> expected = {"usb-established",
                                       "usbmuxd stopped",
                                       "closed by=usbmuxd",
                                       "usbmuxd restarted",
                                       "usbmuxd listen after-stop-ms=",
                                       "usb-established",
                                       "sent samples=",
                                       "closed by=padsim"};
  std::size_t at = 0;
  for (const std::string& line : expected) {
    at = pad.out.find(line, at);
    ASSERT_NE(at, std::string::npos) << "no \"" << line << "\" in order:\n" << pad.out;
  }
  EXPECT_EQ(pad.status, 0) << pad.out << pad.err;
  // Only the retries after the return reach the stand-in; the first of them is the ladder's
  // fourth step (0 + 0.5 + 1 + 2 s). The tick's 50 ms may only make it later.
  const long after_stop = std::stol(test::line_after(pad.out, "usbmuxd listen after-stop-ms="));
  std::cout << "first Listen after the stop: " << after_stop << " ms\n";
  EXPECT_GE(after_stop, 3450) << pad.out;
  EXPECT_EQ(count_lines(pad.out, "usbmuxd listen after-stop-ms="), 1u) << pad.out;

  // The tray's log: the link closed, one warning for the outage while the ladder's retries stay
  // quiet (debug), then the iPad admitted again on a new link.
  const std::size_t closed = log.find("info USB: USB device 1 #1 closed: ");
  const std::size_t again =
      log.find("info USB: USB device 1 #2 is up; verifying the iPad's identity");
  ASSERT_NE(closed, std::string::npos) << log;
  ASSERT_NE(again, std::string::npos) << log;
  const std::string outage = log.substr(closed, again - closed);
  EXPECT_EQ(count_lines(outage, "warning USB: usbmuxd unavailable ("), 1u) << outage;
  EXPECT_EQ(count_lines(outage, "); retrying: true"), 1u) << outage;
  EXPECT_EQ(count_lines(log, "info iPad connected over USB: "), 2u) << log;

  // The input record: the first stroke lifted when its link went, then a whole second stroke.
  const auto inputs = test::read_input_record(record);
  const long release = last_index(inputs, [](const auto& i) { return i.what == "release-pen"; });
  ASSERT_GE(release, 0) << "the pen was never lifted";
  const auto first = std::find_if(inputs.begin(), inputs.end(), is_contact);
  ASSERT_NE(first, inputs.end());
  EXPECT_LT(first - inputs.begin(), release) << "nothing was drawn before the outage";
  const auto after = std::vector<RecordedInput>(inputs.begin() + release + 1, inputs.end());
  EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](const auto& i) {
    return i.what == "pen" && i.step == "Down";
  })) << "nothing drawn after usbmuxd came back";
  const long last_pen = last_index(after, [](const auto& i) { return i.what == "pen"; });
  ASSERT_GE(last_pen, 0);
  EXPECT_NE(after[static_cast<std::size_t>(last_pen)].step, "Down");
}

}  // namespace
}  // namespace tamrin
