// The tray application as a person uses it on a Linux terminal, with simulated iPads on the Wi-Fi
// link: pairing with the code (shown also as a QR code), allowing an asking iPad after comparing
// the code, quitting, a restart that still knows both iPads from the file store, forgetting them.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tray_run.hpp"

namespace tamrin {
namespace {

using test::line_after;
using test::PipedProgram;
using test::read_until;
using test::TrayRun;

constexpr auto kWait = TrayRun::kWait;
constexpr const char* kMenuPrompt = TrayRun::kMenuPrompt;

struct PadRun {
  std::optional<int> status;
  std::string out;
  std::string err;

  bool saw(std::string_view line_start) const {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(line_start, 0) == 0)
        return true;
    }
    return false;
  }
};

class TrayAppTest : public ::testing::Test {
 protected:
  std::vector<std::string> pad_arguments(const std::string& who) const {
    return {"--connect",  TrayRun::kWifiAddress,
            "--identity", run_.key_path(who),
            "--name",     who,
            "--linger",   "100"};
  }

  static PadRun finish(PipedProgram& pad) {
    const PipedProgram::Exit exit = pad.finish(kWait);
    return {exit.timed_out ? std::nullopt : std::optional<int>(exit.status), exit.out, exit.err};
  }

  static PadRun run_pad(const std::vector<std::string>& arguments) {
    auto pad = test::start_padsim(arguments);
    if (!pad)
      return {};
    return finish(*pad);
  }

  TrayRun run_;
};

TEST_F(TrayAppTest, PairAllowRestartForgetQuit) {
  ASSERT_NO_FATAL_FAILURE(run_.start());

  // Pair with a code: the box shows the code and the QR code of the offer.
  run_.tray().type("1\n");
  const auto box = run_.tray().wait_for("[Enter: OK] ", kWait);
  ASSERT_TRUE(box) << run_.tray().transcript();
  EXPECT_NE(box->find("choose this computer (\""), std::string::npos) << *box;
  EXPECT_NE(box->find("The code works for 2 minutes."), std::string::npos) << *box;
  EXPECT_NE(box->find("\u2588\u2588\u2588\u2588\u2588\u2588\u2588"), std::string::npos)
      << "no QR code drawn:\n"
      << *box;
  const std::string code = line_after(*box, "enter this code:\n\n");
  ASSERT_EQ(code.size(), 11u) << *box;

  std::vector<std::string> pair_a = pad_arguments("Pad A");
  pair_a.insert(pair_a.end(), {"--code", code});
  const PadRun paired = run_pad(pair_a);
  EXPECT_EQ(paired.status, 0) << paired.out << paired.err;
  EXPECT_TRUE(paired.saw("pair-result code=0 Accepted")) << paired.out;
  EXPECT_TRUE(paired.saw("hello-ack result=0")) << paired.out;
  run_.tray().type("\n");
  ASSERT_TRUE(run_.tray().wait_for(kMenuPrompt, kWait));

  // Allow an iPad that asks: its question comes up inside the waiting box, with the code the
  // iPad shows.
  run_.tray().type("2\n");
  ASSERT_TRUE(run_.tray().wait_for("Press OK to stop waiting.", kWait)) << run_.tray().transcript();
  std::vector<std::string> ask_b = pad_arguments("Pad B");
  ask_b.push_back("--allow");
  auto asking = test::start_padsim(ask_b);
  ASSERT_TRUE(asking);
  std::string allow_code;
  ASSERT_NO_FATAL_FAILURE(run_.accept_allow(*asking, "Pad B", allow_code));
  const PadRun allowed = finish(*asking);
  EXPECT_EQ(allowed.status, 0) << allowed.out << allowed.err;
  EXPECT_TRUE(allowed.saw("allow-result code=0 Accepted")) << allowed.out;
  // OK on the waiting box stops waiting.
  run_.tray().type("\n");
  ASSERT_TRUE(run_.tray().wait_for(kMenuPrompt, kWait));
  run_.quit();

  // A restart knows both iPads: they connect without any ceremony.
  ASSERT_NO_FATAL_FAILURE(run_.start());
  for (const char* who : {"Pad A", "Pad B"}) {
    SCOPED_TRACE(who);
    const PadRun again = run_pad(pad_arguments(who));
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_TRUE(again.saw("hello-ack result=0")) << again.out;
  }

  // Forget all: "No" keeps them, "Yes" forgets them.
  run_.tray().type("4\n");
  ASSERT_TRUE(run_.tray().wait_for("Each one must pair again.", kWait));
  run_.tray().type("\n");
  ASSERT_TRUE(run_.tray().wait_for(kMenuPrompt, kWait));
  EXPECT_EQ(run_pad(pad_arguments("Pad A")).status, 0);
  run_.tray().type("4\n");
  ASSERT_TRUE(run_.tray().wait_for("Each one must pair again.", kWait));
  run_.tray().type("y\n");
  ASSERT_TRUE(run_.tray().wait_for(kMenuPrompt, kWait));
  const PadRun forgotten = run_pad(pad_arguments("Pad A"));
  EXPECT_NE(forgotten.status, 0) << forgotten.out;
  EXPECT_FALSE(forgotten.saw("hello-ack result=0")) << forgotten.out;
  run_.quit();

  // The log went to the state folder.
  const std::string log = test::file_text(run_.log_path());
  EXPECT_NE(log.find("info listening on UDP 47282 as "), std::string::npos) << log;
}

// Pairing on the cable: the simulated iPad serves a usbmuxd stand-in that reports it attached,
// the tray finds it through USBMUXD_SOCKET_ADDRESS, and both sides show the same code.
TEST_F(TrayAppTest, PairOnTheCableAfterComparingTheCode) {
  auto pad = test::start_padsim(
      {"--usb", "--usbmuxd-port", "0", "--cable-pair", "--name", "Pad U", "--usb-wait", "20"});
  ASSERT_TRUE(pad);
  const auto usbmuxd_port_line = read_until(*pad, "usbmuxd port=", kWait);
  ASSERT_TRUE(usbmuxd_port_line) << pad->err();
  const std::string usbmuxd_port = usbmuxd_port_line->substr(13);

  ASSERT_NO_FATAL_FAILURE(run_.start({"USBMUXD_SOCKET_ADDRESS=127.0.0.1:" + usbmuxd_port}));

  const auto cable_code_line = read_until(*pad, "cable-code ", kWait);
  ASSERT_TRUE(cable_code_line) << pad->err();
  const std::string cable_code = cable_code_line->substr(11);

  // The request reaches the host a moment after the iPad shows its code; ask until it has.
  std::optional<std::string> question;
  for (int tries = 0; tries < 50 && !question; ++tries) {
    run_.tray().type("3\n");
    const auto box = run_.tray().wait_for("] ", kWait);
    ASSERT_TRUE(box) << run_.tray().transcript();
    if (box->find("Pair \"Pad U\" on the USB cable?") != std::string::npos) {
      question = box;
    } else {
      EXPECT_NE(box->find("No iPad is waiting on the USB cable. Connect it and open Vellamo on "
                          "the iPad."),
                std::string::npos)
          << *box;
      run_.tray().type("\n");
      ASSERT_TRUE(run_.tray().wait_for(kMenuPrompt, kWait));
    }
  }
  ASSERT_TRUE(question) << run_.tray().transcript();
  EXPECT_EQ(line_after(*question, "shows the same code:\n\n"), cable_code) << *question;
  run_.tray().type("y\n");
  EXPECT_TRUE(run_.tray().wait_for("Paired \"Pad U\".", kWait)) << run_.tray().transcript();
  run_.tray().type("\n");
  ASSERT_TRUE(run_.tray().wait_for(kMenuPrompt, kWait));

  EXPECT_TRUE(read_until(*pad, "usb-established", kWait)) << pad->err();
  pad->kill();
  run_.quit();
}

// A second copy says that the tray is already running and ends before it touches the
// credentials or the port; the first goes on as before.
TEST_F(TrayAppTest, SecondCopySaysItIsAlreadyRunning) {
  ASSERT_NO_FATAL_FAILURE(run_.start());
  auto second = run_.start_copy();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->finish(kWait), 1) << second->transcript();
  EXPECT_NE(second->transcript().find("[Vellamo]\nVellamo is already running.\n"),
            std::string::npos)
      << second->transcript();

  // The first still pairs an iPad.
  ASSERT_NO_FATAL_FAILURE(run_.pair_over_wifi("Pad A"));
  run_.quit();
  const std::string log = test::file_text(run_.log_path());
  EXPECT_NE(log.find("warning Vellamo is already running.\n"), std::string::npos) << log;
  // Only the first copy got as far as the port.
  EXPECT_EQ(log.find("info listening on UDP"), log.rfind("info listening on UDP")) << log;
}

// Ctrl+C at the terminal, or SIGTERM, stops the tray as Quit does, also with a box open.
TEST_F(TrayAppTest, StopSignalsQuitCleanly) {
  for (const int number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(number);
    ASSERT_NO_FATAL_FAILURE(run_.start());
    run_.tray().type("4\n");
    ASSERT_TRUE(run_.tray().wait_for("Each one must pair again.", kWait));
    run_.tray().signal(number);
    EXPECT_TRUE(run_.tray().wait_for("Vellamo stopped", kWait)) << run_.tray().transcript();
    EXPECT_EQ(run_.tray().finish(kWait), 0) << run_.tray().transcript();
  }
}

// The Linux desktop probe reads the state file: the watch takes the desktop away and back.
TEST_F(TrayAppTest, DesktopAwayAndBack) {
  ASSERT_NO_FATAL_FAILURE(run_.start());
  run_.set_desktop("locked");
  EXPECT_TRUE(
      run_.tray().wait_for("info desktop away (Locked): links closed until it is back", kWait))
      << run_.tray().transcript();
  run_.set_desktop("switched");
  EXPECT_TRUE(run_.tray().wait_for(
      "info desktop away (SwitchedAway): links closed until it is back", kWait))
      << run_.tray().transcript();
  run_.set_desktop("");
  EXPECT_TRUE(run_.tray().wait_for("info desktop back: links open again", kWait))
      << run_.tray().transcript();
  run_.quit();
}

}  // namespace
}  // namespace tamrin
