#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <asio.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/headless_connector.hpp"
#include "tests/support/piped_program.hpp"
#include "tests/support/terminal_program.hpp"

namespace tamrin::test {

// The text after `label` in `text`, up to the end of that line.
inline std::string line_after(const std::string& text, std::string_view label) {
  const std::size_t at = text.find(label);
  if (at == std::string::npos)
    return {};
  const std::size_t start = at + label.size();
  return text.substr(start, text.find('\n', start) - start);
}

// The first line of `program`'s output that starts with `start`, read within `timeout`; the
// lines before it are consumed.
inline std::optional<std::string> read_until(PipedProgram& program, std::string_view start,
                                             std::chrono::milliseconds timeout) {
  while (const auto line = program.read_line(timeout))
    if (line->rfind(start, 0) == 0)
      return line;
  return std::nullopt;
}

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
inline std::uint16_t free_tcp_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  return acceptor.local_endpoint().port();
}

#if defined(TAMRIN_CONNECTOR) && defined(TAMRIN_PADSIM)

// The tray application on a terminal with its files in a folder of its own, for end-to-end runs:
// its credentials under data/, its log and the desktop state file under state/Vellamo/.
class TrayRun {
 public:
  static constexpr std::chrono::seconds kWait{20};
  static constexpr const char* kMenuPrompt = "Choose: ";
  static constexpr const char* kWifiAddress = "127.0.0.1:47282";
  static constexpr std::chrono::milliseconds kPoll{100};

  TrayRun() {
    char folder[] = "/tmp/tamrin-tray-XXXXXX";
    if (::mkdtemp(folder) != nullptr)
      root_ = folder;
  }
  ~TrayRun() {
    tray_.reset();
    if (!root_.empty())
      std::filesystem::remove_all(root_);
  }
  TrayRun(const TrayRun&) = delete;
  TrayRun& operator=(const TrayRun&) = delete;

  const std::filesystem::path& root() const { return root_; }
  TerminalProgram& tray() { return *tray_; }
  std::filesystem::path log_path() const { return root_ / "state" / "Vellamo" / "connector.log"; }
  std::filesystem::path desktop_path() const { return root_ / "state" / "Vellamo" / "desktop"; }
  std::string key_path(const std::string& who) const { return (root_ / (who + ".key")).string(); }

  // Starts the tray with `environment` added to its folders, up to its menu.
  void start(const std::vector<std::string>& environment = {}) {
    ASSERT_FALSE(root_.empty());
    tray_ = start_copy(environment);
    ASSERT_TRUE(tray_);
    ASSERT_TRUE(tray_->wait_for(kMenuPrompt, kWait)) << tray_->transcript();
  }

  // Another tray on the same folders, as a user starting the program a second time.
  std::unique_ptr<TerminalProgram> start_copy(const std::vector<std::string>& environment = {}) {
    std::vector<std::string> all = {"XDG_DATA_HOME=" + (root_ / "data").string(),
                                    "XDG_STATE_HOME=" + (root_ / "state").string()};
    all.insert(all.end(), environment.begin(), environment.end());
    return TerminalProgram::start({TAMRIN_CONNECTOR}, all);
  }

  void quit() {
    tray_->type("9\n");
    EXPECT_TRUE(tray_->wait_for("Vellamo stopped", kWait)) << tray_->transcript();
    EXPECT_EQ(tray_->finish(kWait), 0) << tray_->transcript();
  }

  // Pairs the simulated iPad with the key file `who`.key over Wi-Fi with the code the tray shows,
  // back to the menu.
  void pair_over_wifi(const std::string& who) {
    tray_->type("1\n");
    const auto box = tray_->wait_for("[Enter: OK] ", kWait);
    ASSERT_TRUE(box) << tray_->transcript();
    const std::string code = line_after(*box, "enter this code:\n\n");
    auto pad = start_padsim({"--connect", kWifiAddress, "--identity", key_path(who), "--name", who,
                             "--code", code, "--linger", "100"});
    ASSERT_TRUE(pad);
    const PipedProgram::Exit paired = pad->finish(kWait);
    ASSERT_EQ(paired.status, 0) << paired.out << paired.err << tray_->transcript();
    tray_->type("\n");
    ASSERT_TRUE(tray_->wait_for(kMenuPrompt, kWait)) << tray_->transcript();
  }

  // Reads the allow code the `asking` iPad shows into `code`, checks that the tray asks about
  // `who` with the same code, and answers yes.
  void accept_allow(PipedProgram& asking, const std::string& who, std::string& code) {
    const auto code_line = read_until(asking, "allow-code ", kWait);
    ASSERT_TRUE(code_line) << asking.err();
    code = code_line->substr(11);
    const auto question = tray_->wait_for("[y: Yes, Enter: No] ", kWait);
    ASSERT_TRUE(question) << tray_->transcript();
    EXPECT_NE(question->find("Allow \"" + who + "\" to use this computer?"), std::string::npos)
        << *question;
    EXPECT_EQ(line_after(*question, "shows the same code:\n\n"), code) << *question;
    tray_->type("y\n");
  }

  // Whether `text` shows anywhere on the terminal within kWait, wherever earlier waits stopped:
  // for lines that other threads write in no fixed order with the ones waited for.
  bool terminal_shows(std::string_view text) {
    for (auto waited = std::chrono::milliseconds(0); waited < kWait; waited += kPoll) {
      if (tray_->transcript().find(text) != std::string::npos)
        return true;
      std::this_thread::sleep_for(kPoll);
    }
    return false;
  }

  void set_desktop(std::string_view state) {
    if (state.empty()) {
      std::filesystem::remove(desktop_path());
      return;
    }
    std::ofstream(desktop_path()) << state << '\n';
  }

 private:
  std::filesystem::path root_;
  std::unique_ptr<TerminalProgram> tray_;
};

#endif

}  // namespace tamrin::test
