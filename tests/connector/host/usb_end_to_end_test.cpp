/*
 * End-to-end tests that run the connector's host, its periodic tick, the QUIC listener and, once a
 * cable iPad starts, the USB link manager on one io_context served by two worker threads, and
 * drive real padsim child processes against them over loopback. The constructor builds the
 * identity, the in-memory trust book and the host, opens the listener and starts the workers. The
 * destructor takes these down roughly in reverse. Tests sequence themselves by reading the
 * padsims' output lines. They then check exit statuses, the pen totals and how many strokes the
 * recording sink saw.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "connector/headless/counting_sinks.hpp"
#include "connector/host/host.hpp"
#include "connector/host/host_tasks.hpp"
#include "connector/host/host_usb_start.hpp"
#include "connector/host_clock.hpp"
#include "connector/log.hpp"
#include "core/crypto/link_identity.hpp"
#include "core/pairing/cable_code.hpp"
#include "core/trust/memory_trust_store.hpp"
#include "quic/listener.hpp"
#include "tests/support/piped_program.hpp"
#include "tests/support/recording_sink.hpp"

namespace tamrin::test {
namespace {

using namespace std::chrono_literals;

// The connector as the tray runs it, on loopback: the host with its tick, the QUIC listener and
// the USB link manager on two worker threads, every iPad a tamrin-padsim process; the cable one
// serves its own usbmuxd stand-in.
class UsbEndToEndTest : public ::testing::Test {
 protected:
  UsbEndToEndTest() {
    log_init(std::nullopt);
    identity_ = std::make_shared<const LinkIdentity>(fresh_identity("Desk PC").value());
    trust_ = std::make_shared<SharedTrustState>(
        TrustState::open(std::make_shared<MemoryTrustStore>()).value());
    // Keeps a raw pointer to the recording sink before ownership moves into CountingSinks, so
    // strokes() can read it later; it stays valid as long as host_ holds the sinks.
    auto recording = std::make_unique<RecordingSink>();
    recording_ = recording.get();
    host_ = std::make_shared<Host>(
        HostConfig{}, std::make_unique<CountingSinks>(out_, totals_, std::move(recording)));
    host_->attach_trust(trust_);
    // Port 0 lets the system choose a free loopback port; the tests read it back through
    // local_address().
    auto listener =
        Listener::listen(io_, {asio::ip::make_address("127.0.0.1"), 0}, identity_, trust_, host_,
                         ListenerConfig{.clock = host_clock_now, .log = log_write});
    // A constructor cannot use ASSERT, so a failed listen leaves listener_ null and the test's own
    // ASSERT_TRUE(listener_) stops it.
    EXPECT_TRUE(listener.ok()) << listener.error().text;
    if (listener.ok()) {
      listener_ = listener.value();
      host_->attach_links(listener_);
    }
    tick_ = start_host_tick(io_.get_executor(), host_);
    // work_ keeps run() from returning while the context is idle, so both threads keep serving the
    // tick, listener and USB handlers.
    for (std::thread& worker : workers_)
      worker = std::thread([this] { io_.run(); });
  }

  ~UsbEndToEndTest() override {
    // Stops the sources of new work first, the tick and the cable links, before detaching them
    // from the host.
    tick_->stop();
    if (cable_links_)
      cable_links_->stop();
    host_->attach_cable_links(nullptr);
    if (listener_) {
      std::promise<void> closed;
      listener_->shutdown([&closed] { closed.set_value(); });
      // Waits at most 5s for the listener's close callback.
      closed.get_future().wait_for(5s);
    }
    host_->attach_links(nullptr);
    // Dropping the guard lets run() return once work drains; stop() then makes both workers return
    // at once so join() does not hang.
    work_.reset();
    io_.stop();
    for (std::thread& worker : workers_)
      worker.join();
    for (const std::string& path : files_)
      std::filesystem::remove(path);
  }

  // A key file for a simulated iPad, and its fingerprint.
  std::pair<std::string, PeerFingerprint> ipad_key(const std::string& name) {
    const LinkIdentity ipad = fresh_identity(name).value();
    // The process id in the name keeps parallel test processes from sharing a key file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("usb-e2e-" + name + "-" + std::to_string(::getpid()) + ".pkcs8"))
                                 .string();
    // Writes the raw PKCS#8 bytes that the padsim loads with --identity.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(ipad.pkcs8.view().data()),
               static_cast<std::streamsize>(ipad.pkcs8.view().size()));
    files_.push_back(path);
    return {path, ipad.fingerprint};
  }

  void pair(const PeerFingerprint& fingerprint, const std::string& name) {
    // Records the fingerprint as paired through the shared trust state's locked access; anything
    // but Paired fails the test.
    const CablePairOutcome outcome = trust_->with(
        [&](TrustState& state) { return state.commit_cable_pairing(name, fingerprint, false); });
    ASSERT_EQ(outcome.kind, CablePairOutcome::Kind::Paired);
  }

  // A padsim over USB: starts it, reads the stand-in's port and points the manager at it.
  std::optional<PipedProgram> cable_ipad(std::vector<std::string> args) {
    // Puts the padsim binary, USB mode and the connector's fingerprint ahead of the test's own
    // arguments.
    args.insert(args.begin(),
                {TAMRIN_PADSIM, "--usb", "--fingerprint", full_text(identity_->fingerprint)});
    std::optional<PipedProgram> padsim = PipedProgram::start(args);
    if (!padsim)
      return std::nullopt;
    const std::optional<std::string> line = padsim->read_line(10s);
    EXPECT_TRUE(line && line->starts_with("usbmuxd port=")) << line.value_or("no line");
    if (!line || !line->starts_with("usbmuxd port="))
      return std::nullopt;
    UsbConfig config;
    config.usbmuxd_addr.value = asio::ip::tcp::endpoint(
        asio::ip::address_v4::loopback(),
        static_cast<std::uint16_t>(std::stoi(line->substr(line->find('=') + 1))));
    // The USB manager starts only now, pointed at that port; keeping it in cable_links_ lets the
    // destructor stop it.
    cable_links_ = start_host_usb(io_, std::move(config), host_, identity_, trust_);
    return padsim;
  }

  // Reads output lines until one starts with `prefix`; the lines read are kept in `seen`.
  std::optional<std::string> line_starting(PipedProgram& program, const std::string& prefix,
                                           std::vector<std::string>& seen) {
    // Each read waits up to 20s; a read that yields no line ends the search with nullopt.
    while (std::optional<std::string> line = program.read_line(20s)) {
      seen.push_back(*line);
      if (line->starts_with(prefix))
        return line;
    }
    return std::nullopt;
  }

  template <typename Condition>
  static bool eventually(Condition done) {
    // Polls every 5ms and gives up with false after 20s.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // Pen-down steps the sink saw: one per stroke. Read once the iPads have gone.
  std::size_t strokes() {
    // A locked step of the host first: what the sink holds is then complete and not written to
    // while it is read, as no iPad is left.
    host_->release_all("connector stopping");
    const std::vector<PenStep> steps = recording_->steps();
    // Counts Down steps only; a stroke of many samples still counts once.
    return static_cast<std::size_t>(std::count(steps.begin(), steps.end(), PenStep::Down));
  }

  asio::io_context io_;
  // Held in an optional so the destructor can release it by reset().
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
      asio::make_work_guard(io_)};
  std::thread workers_[2];
  std::ostringstream out_;
  HeadlessTotals totals_;
  RecordingSink* recording_ = nullptr;
  std::shared_ptr<const LinkIdentity> identity_;
  std::shared_ptr<SharedTrustState> trust_;
  std::shared_ptr<Host> host_;
  std::shared_ptr<Listener> listener_;
  std::shared_ptr<UsbLinks> cable_links_;
  std::shared_ptr<RepeatingTask> tick_;
  std::vector<std::string> files_;
};

TEST_F(UsbEndToEndTest, PairedCableIpadTakesOverFromAnotherIpadOnWifiAndDraws) {
  const auto [wifi_key, wifi_fingerprint] = ipad_key("wifi");
  const auto [cable_key, cable_fingerprint] = ipad_key("cable");
  pair(wifi_fingerprint, "Wi-Fi iPad");
  pair(cable_fingerprint, "Cable iPad");

  ASSERT_TRUE(listener_);
  // The listener's ephemeral port, passed to the Wi-Fi padsim as its --connect target.
  const std::uint16_t port = listener_->local_address().value().port();
  std::optional<PipedProgram> wifi = PipedProgram::start(
      {TAMRIN_PADSIM, "--connect", "127.0.0.1:" + std::to_string(port), "--identity", wifi_key,
       "--fingerprint", full_text(identity_->fingerprint), "--draw", "line", "--samples", "30",
       "--hold", "60"});
  ASSERT_TRUE(wifi);
  std::vector<std::string> wifi_lines;
  // Waits until the Wi-Fi iPad reports its samples sent, so its stroke is in before the cable iPad
  // arrives.
  ASSERT_TRUE(line_starting(*wifi, "sent samples=", wifi_lines))
      << ::testing::PrintToString(wifi_lines);
  // The pen count before the cable iPad, compared later to prove the cable one drew as well.
  const std::uint64_t wifi_pens = totals_.pens.load();
  EXPECT_GT(wifi_pens, 0u);

  std::optional<PipedProgram> cable =
      cable_ipad({"--identity", cable_key, "--name", "Cable iPad", "--draw", "circle", "--samples",
                  "40", "--strokes", "2", "--linger", "300"});
  ASSERT_TRUE(cable);
  // Runs the cable padsim to its exit, up to 60s, collecting all of its output.
  const PipedProgram::Exit cable_exit = cable->finish(60s);
  EXPECT_EQ(cable_exit.status, 0) << cable_exit.out << cable_exit.err;
  EXPECT_NE(cable_exit.out.find("usb-established"), std::string::npos) << cable_exit.out;
  EXPECT_NE(cable_exit.out.find("sent samples="), std::string::npos) << cable_exit.out;

  // The Wi-Fi iPad was told it was replaced and its run ends.
  ASSERT_TRUE(line_starting(*wifi, "goodbye", wifi_lines)) << ::testing::PrintToString(wifi_lines);
  EXPECT_NE(wifi_lines.back().find("Replaced"), std::string::npos) << wifi_lines.back();
  // The replaced Wi-Fi padsim is expected to exit with status 4.
  EXPECT_EQ(wifi->finish(20s).status, 4);

  EXPECT_GT(totals_.pens.load(), wifi_pens);
  // The Wi-Fi line gives one stroke; the cable iPad's two circles give two.
  EXPECT_EQ(strokes(), 3u) << "one stroke over Wi-Fi, two over the cable";
}

// Nothing is paired first, so the cable padsim must go through code comparison.
TEST_F(UsbEndToEndTest, UnpairedCableIpadPairsWithTheComparedCodeAndDraws) {
  const auto [cable_key, cable_fingerprint] = ipad_key("newcomer");
  std::optional<PipedProgram> cable =
      cable_ipad({"--identity", cable_key, "--name", "New iPad", "--cable-pair", "--draw", "line",
                  "--samples", "30", "--linger", "300"});
  ASSERT_TRUE(cable);
  std::vector<std::string> lines;
  // The padsim prints the code it shows the user as "cable-code CODE".
  const std::optional<std::string> code_line = line_starting(*cable, "cable-code ", lines);
  ASSERT_TRUE(code_line) << ::testing::PrintToString(lines);

  std::optional<CablePrompt> prompt;
  // The pairing request reaches the host on a worker thread, so the test polls until the prompt
  // appears.
  ASSERT_TRUE(eventually([&] { return (prompt = host_->cable_prompt()).has_value(); }));
  EXPECT_EQ(prompt->request.name, "New iPad");
  EXPECT_EQ(prompt->request.fingerprint, cable_fingerprint);
  // Both screens show the same code.
  EXPECT_EQ("cable-code " + prompt->code, *code_line);
  EXPECT_EQ(totals_.pens.load(), 0u) << "nothing is drawn before the user agrees";

  // Stands for the user agreeing on the desktop; it yields no outcome when the host has nothing to
  // commit.
  const std::optional<CablePairOutcome> outcome = host_->commit_cable_request(*prompt);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, CablePairOutcome::Kind::Paired);

  const PipedProgram::Exit exit = cable->finish(60s);
  EXPECT_EQ(exit.status, 0) << exit.out << exit.err;
  // The padsim reports the connector's verdict, expected as 0.
  EXPECT_NE(exit.out.find("verdict connector=0"), std::string::npos) << exit.out;
  EXPECT_NE(exit.out.find("sent samples="), std::string::npos) << exit.out;
  // Only the single line drawn after pairing reaches the sink.
  EXPECT_EQ(strokes(), 1u);
}

}  // namespace
}  // namespace tamrin::test
