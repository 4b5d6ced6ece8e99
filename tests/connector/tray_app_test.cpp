// The tray application as a person uses it on a Linux terminal, with simulated iPads on the Wi-Fi
// link: pairing with the code (shown also as a QR code), allowing an asking iPad after comparing
// the code, quitting, a restart that still knows both iPads from the file store, forgetting them.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/headless_connector.hpp"
#include "tests/support/piped_program.hpp"
#include "tests/support/terminal_program.hpp"

namespace tamrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::PipedProgram;
using test::TerminalProgram;

constexpr auto kWait = 20s;
constexpr const char* kTrayAddress = "127.0.0.1:47282";
constexpr const char* kMenuPrompt = "Choose: ";

// The line after `label` in `text`.
std::string line_after(const std::string& text, std::string_view label) {
  const std::size_t at = text.find(label);
  if (at == std::string::npos)
    return {};
  const std::size_t start = at + label.size();
  return text.substr(start, text.find('\n', start) - start);
}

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
  void SetUp() override {
    char folder[] = "/tmp/tamrin-tray-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    root_ = folder;
  }
  void TearDown() override {
    tray_.reset();
    fs::remove_all(root_);
  }

  // The tray on a terminal, with its files in the test's folder; up to its menu.
  void start_tray() {
    tray_ = TerminalProgram::start({TAMRIN_CONNECTOR},
                                   {"XDG_DATA_HOME=" + (root_ / "data").string(),
                                    "XDG_STATE_HOME=" + (root_ / "state").string()});
    ASSERT_TRUE(tray_);
    ASSERT_TRUE(tray_->wait_for(kMenuPrompt, kWait)) << tray_->transcript();
  }

  void quit_tray() {
    tray_->type("9\n");
    EXPECT_TRUE(tray_->wait_for("Vellamo stopped", kWait)) << tray_->transcript();
    EXPECT_EQ(tray_->finish(kWait), 0) << tray_->transcript();
    tray_.reset();
  }

  std::vector<std::string> pad_arguments(const std::string& who) const {
    return {"--connect", kTrayAddress, "--identity", (root_ / (who + ".key")).string(),
            "--name",    who,          "--linger",   "100"};
  }

  static PadRun finish(PipedProgram& pad) {
    const PipedProgram::Exit exit = pad.finish(kWait);
    PadRun run{exit.timed_out ? std::nullopt : std::optional<int>(exit.status), exit.out, exit.err};
    return run;
  }

  PadRun run_pad(std::vector<std::string> arguments) {
    auto pad = test::start_padsim(arguments);
    if (!pad)
      return {};
    return finish(*pad);
  }

  fs::path root_;
  std::unique_ptr<TerminalProgram> tray_;
};

TEST_F(TrayAppTest, PairAllowRestartForgetQuit) {
  start_tray();

  // Pair with a code: the box shows the code and the QR code of the offer.
  tray_->type("1\n");
  const auto box = tray_->wait_for("[Enter: OK] ", kWait);
  ASSERT_TRUE(box) << tray_->transcript();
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
  tray_->type("\n");
  ASSERT_TRUE(tray_->wait_for(kMenuPrompt, kWait));

  // Allow an iPad that asks: its question comes up inside the waiting box, with the code the
  // iPad shows.
  tray_->type("2\n");
  ASSERT_TRUE(tray_->wait_for("Press OK to stop waiting.", kWait)) << tray_->transcript();
  std::vector<std::string> ask_b = pad_arguments("Pad B");
  ask_b.push_back("--allow");
  auto asking = test::start_padsim(ask_b);
  ASSERT_TRUE(asking);
  std::optional<std::string> allow_code;
  while (const auto line = asking->read_line(kWait)) {
    if (line->rfind("allow-code ", 0) == 0) {
      allow_code = line->substr(11);
      break;
    }
  }
  ASSERT_TRUE(allow_code) << asking->err();
  const auto question = tray_->wait_for("[y: Yes, Enter: No] ", kWait);
  ASSERT_TRUE(question) << tray_->transcript();
  EXPECT_NE(question->find("Allow \"Pad B\" to use this computer?"), std::string::npos)
      << *question;
  EXPECT_EQ(line_after(*question, "shows the same code:\n\n"), *allow_code) << *question;
  tray_->type("y\n");
  const PadRun allowed = finish(*asking);
  EXPECT_EQ(allowed.status, 0) << allowed.out << allowed.err;
  EXPECT_TRUE(allowed.saw("allow-result code=0 Accepted")) << allowed.out;
  // OK on the waiting box stops waiting.
  tray_->type("\n");
  ASSERT_TRUE(tray_->wait_for(kMenuPrompt, kWait));
  quit_tray();

  // A restart knows both iPads: they connect without any ceremony.
  start_tray();
  for (const char* who : {"Pad A", "Pad B"}) {
    SCOPED_TRACE(who);
    const PadRun again = run_pad(pad_arguments(who));
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_TRUE(again.saw("hello-ack result=0")) << again.out;
  }

  // Forget all: "No" keeps them, "Yes" forgets them.
  tray_->type("4\n");
  ASSERT_TRUE(tray_->wait_for("Each one must pair again.", kWait));
  tray_->type("\n");
  ASSERT_TRUE(tray_->wait_for(kMenuPrompt, kWait));
  EXPECT_EQ(run_pad(pad_arguments("Pad A")).status, 0);
  tray_->type("4\n");
  ASSERT_TRUE(tray_->wait_for("Each one must pair again.", kWait));
  tray_->type("y\n");
  ASSERT_TRUE(tray_->wait_for(kMenuPrompt, kWait));
  const PadRun forgotten = run_pad(pad_arguments("Pad A"));
  EXPECT_NE(forgotten.status, 0) << forgotten.out;
  EXPECT_FALSE(forgotten.saw("hello-ack result=0")) << forgotten.out;
  quit_tray();

  // The log went to the state folder.
  std::ifstream log(root_ / "state" / "Vellamo" / "connector.log");
  std::stringstream lines;
  lines << log.rdbuf();
  EXPECT_NE(lines.str().find("info listening on UDP 47282 as "), std::string::npos) << lines.str();
}

// Pairing on the cable: the simulated iPad serves a usbmuxd stand-in that reports it attached,
// the tray finds it through USBMUXD_SOCKET_ADDRESS, and both sides show the same code.
TEST_F(TrayAppTest, PairOnTheCableAfterComparingTheCode) {
  auto pad = test::start_padsim(
      {"--usb", "--usbmuxd-port", "0", "--cable-pair", "--name", "Pad U", "--usb-wait", "20"});
  ASSERT_TRUE(pad);
  std::optional<std::string> usbmuxd_port;
  while (const auto line = pad->read_line(kWait)) {
    if (line->rfind("usbmuxd port=", 0) == 0) {
      usbmuxd_port = line->substr(13);
      break;
    }
  }
  ASSERT_TRUE(usbmuxd_port) << pad->err();

  tray_ = TerminalProgram::start(
      {TAMRIN_CONNECTOR},
      {"XDG_DATA_HOME=" + (root_ / "data").string(), "XDG_STATE_HOME=" + (root_ / "state").string(),
       "USBMUXD_SOCKET_ADDRESS=127.0.0.1:" + *usbmuxd_port});
  ASSERT_TRUE(tray_);
  ASSERT_TRUE(tray_->wait_for(kMenuPrompt, kWait)) << tray_->transcript();

  std::optional<std::string> cable_code;
  while (const auto line = pad->read_line(kWait)) {
    if (line->rfind("cable-code ", 0) == 0) {
      cable_code = line->substr(11);
      break;
    }
  }
  ASSERT_TRUE(cable_code) << pad->err() << tray_->transcript();

  // The request reaches the host a moment after the iPad shows its code; ask until it has.
  std::optional<std::string> question;
  for (int tries = 0; tries < 50 && !question; ++tries) {
    tray_->type("3\n");
    const auto box = tray_->wait_for("] ", kWait);
    ASSERT_TRUE(box) << tray_->transcript();
    if (box->find("Pair \"Pad U\" on the USB cable?") != std::string::npos) {
      question = box;
    } else {
      EXPECT_NE(box->find("No iPad is waiting on the USB cable. Connect it and open Vellamo on "
                          "the iPad."),
                std::string::npos)
          << *box;
      tray_->type("\n");
      ASSERT_TRUE(tray_->wait_for(kMenuPrompt, kWait));
    }
  }
  ASSERT_TRUE(question) << tray_->transcript();
  EXPECT_EQ(line_after(*question, "shows the same code:\n\n"), *cable_code) << *question;
  tray_->type("y\n");
  EXPECT_TRUE(tray_->wait_for("Paired \"Pad U\".", kWait)) << tray_->transcript();
  tray_->type("\n");
  ASSERT_TRUE(tray_->wait_for(kMenuPrompt, kWait));

  bool established = false;
  while (const auto line = pad->read_line(kWait)) {
    if (line->rfind("usb-established", 0) == 0) {
      established = true;
      break;
    }
  }
  EXPECT_TRUE(established) << pad->err();
  pad->kill();
  quit_tray();
}

// Ctrl+C at the terminal, or SIGTERM, stops the tray as Quit does, also with a box open.
TEST_F(TrayAppTest, StopSignalsQuitCleanly) {
  for (const int number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(number);
    start_tray();
    tray_->type("4\n");
    ASSERT_TRUE(tray_->wait_for("Each one must pair again.", kWait));
    tray_->signal(number);
    EXPECT_TRUE(tray_->wait_for("Vellamo stopped", kWait)) << tray_->transcript();
    EXPECT_EQ(tray_->finish(kWait), 0) << tray_->transcript();
    tray_.reset();
  }
}

// The Linux desktop probe reads the state file: the watch takes the desktop away and back.
TEST_F(TrayAppTest, DesktopAwayAndBack) {
  start_tray();
  const fs::path state = root_ / "state" / "Vellamo" / "desktop";
  std::ofstream(state) << "locked\n";
  EXPECT_TRUE(tray_->wait_for("info desktop away (Locked): links closed until it is back", kWait))
      << tray_->transcript();
  std::ofstream(state) << "switched\n";
  EXPECT_TRUE(
      tray_->wait_for("info desktop away (SwitchedAway): links closed until it is back", kWait))
      << tray_->transcript();
  fs::remove(state);
  EXPECT_TRUE(tray_->wait_for("info desktop back: links open again", kWait)) << tray_->transcript();
  quit_tray();
}

}  // namespace
}  // namespace tamrin
