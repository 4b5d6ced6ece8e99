#pragma once

#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connector/host_clock.hpp"
#include "connector/log.hpp"
#include "core/crypto/link_identity.hpp"
#include "core/trust/memory_trust_store.hpp"
#include "core/trust/shared_trust_state.hpp"
#include "core/trust/trust_state.hpp"
#include "quic/listener.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/recording_link_port.hpp"

namespace tamrin::test {

// A listener on a port of the system's choosing, run by two threads as the connector runs it,
// with a recording host and an in-memory trust book.
class ListenerFixture : public ::testing::Test {
 protected:
  // Where the listener binds: loopback unless a test asks otherwise.
  enum class Listening : std::uint8_t {
    Loopback,
    // 0.0.0.0, as the headless connector without --loopback.
    EveryIpv4Address,
    // As the tray: [::] taking IPv4 too, or 0.0.0.0.
    EveryAddress,
  };

  // Starts the listener with `trusted` already in the book.
  void start(const std::vector<PeerFingerprint>& trusted = {},
             Listening listening = Listening::Loopback) {
    identity = std::make_shared<const LinkIdentity>(fresh_identity("Test PC").value());
    auto store = std::make_shared<MemoryTrustStore>();
    TrustBook book;
    for (const PeerFingerprint& fingerprint : trusted) {
      book.add_or_replace(TrustBookEntry{"Trusted iPad", fingerprint});
    }
    ASSERT_TRUE(store->save(book).ok());
    trust = std::make_shared<SharedTrustState>(TrustState::open(store).value());
    auto made = listening == Listening::EveryAddress
                    ? Listener::listen_on_every_address(io, 0, identity, trust, host, config)
                    : Listener::listen(io,
                                       {listening == Listening::Loopback
                                            ? asio::ip::make_address("127.0.0.1")
                                            : asio::ip::address(asio::ip::address_v4::any()),
                                        0},
                                       identity, trust, host, config);
    ASSERT_TRUE(made.ok()) << made.error().text;
    listener = made.value();
    port = listener->local_address().value().port();
    for (auto& thread : threads) {
      thread = std::thread([this] { io.run(); });
    }
  }

  void TearDown() override {
    if (listener && !shut_down) {
      shutdown();
    }
    work.reset();
    io.stop();
    for (auto& thread : threads) {
      if (thread.joinable()) {
        thread.join();
      }
    }
    for (const auto& path : files) {
      std::filesystem::remove(path);
    }
  }

  // Listener shutdown; returns once it reports done.
  void shutdown() {
    shut_down = true;
    std::promise<void> done;
    listener->shutdown([&done] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  }

  // Where clients aim: `connect_host` (loopback unless a test changes it) and the bound port.
  std::string address() const {
    const bool v6 = connect_host.find(':') != std::string::npos;
    return (v6 ? "[" + connect_host + "]" : connect_host) + ":" + std::to_string(port);
  }

  // A key file for the simulated iPad, and its fingerprint.
  std::pair<std::string, PeerFingerprint> ipad_key(const std::string& name) {
    const LinkIdentity ipad = fresh_identity("Test iPad").value();
    const std::string path = (std::filesystem::temp_directory_path() /
                              (name + "-" + std::to_string(::getpid()) + ".pkcs8"))
                                 .string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(ipad.pkcs8.view().data()),
               static_cast<std::streamsize>(ipad.pkcs8.view().size()));
    files.push_back(path);
    return {path, ipad.fingerprint};
  }

  // Waits until `done` holds, for at most `limit`.
  template <typename Condition>
  bool eventually(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{
      asio::make_work_guard(io)};
  std::thread threads[2];
  std::shared_ptr<const LinkIdentity> identity;
  std::shared_ptr<SharedTrustState> trust;
  std::shared_ptr<RecordingLinkPort> host = std::make_shared<RecordingLinkPort>();
  ListenerConfig config{.clock = host_clock_now, .log = log_write};
  std::shared_ptr<Listener> listener;
  std::uint16_t port = 0;
  std::string connect_host = "127.0.0.1";
  bool shut_down = false;
  std::vector<std::string> files;
};

}  // namespace tamrin::test
