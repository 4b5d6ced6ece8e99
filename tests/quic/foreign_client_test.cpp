// A QUIC client built by others on the same libraries: it speaks ALPN "h3", so its handshake
// must fail, with or without a client certificate, while the listener keeps serving an iPad.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/crypto/peer_fingerprint.hpp"
#include "core/crypto/random.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/listener_fixture.hpp"
#include "tests/support/pem_files.hpp"

namespace tamrin::test {
namespace {

using namespace std::chrono_literals;

class ForeignClient : public ListenerFixture {
 protected:
  // Runs gtlsclient against the listener; what it printed, absent when it could not run. It
  // exits with 0 whatever happened, so its frame dump is the judge.
  std::optional<std::string> run_gtlsclient(const std::vector<std::string>& extra) {
    const auto program = find_program("gtlsclient");
    EXPECT_TRUE(program) << "gtlsclient (package ngtcp2-client) is needed for this test";
    if (!program) {
      return std::nullopt;
    }
    std::vector<std::string> args = {"--timeout=3s", "--handshake-timeout=3s",
                                     "--exit-on-all-streams-close"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("127.0.0.1");
    args.push_back(std::to_string(port));
    args.push_back("https://127.0.0.1/");
    const auto outcome = run_program(*program, args, 10s);
    EXPECT_TRUE(outcome.status) << "gtlsclient did not run to its end: " << outcome.err;
    if (!outcome.status) {
      return std::nullopt;
    }
    return outcome.out + outcome.err;
  }

  // A P-256 client certificate in PEM files, as gtlsclient takes it.
  std::vector<std::string> certificate_args() {
    const LinkIdentity client = fresh_identity("Foreign client").value();
    const auto folder = std::filesystem::temp_directory_path();
    const std::string key = (folder / ("gtls-key-" + std::to_string(::getpid()) + ".pem")).string();
    const std::string cert =
        (folder / ("gtls-cert-" + std::to_string(::getpid()) + ".pem")).string();
    write_pem(key, "PRIVATE KEY", client.pkcs8.view());
    write_pem(cert, "CERTIFICATE", client.certificate);
    files.push_back(key);
    files.push_back(cert);
    return {"--key=" + key, "--cert=" + cert};
  }

  std::string padsim() const {
#ifdef TAMRIN_PADSIM
    return TAMRIN_PADSIM;
#else
    ADD_FAILURE() << "the simulated iPad was not built; this test needs it";
    return "/nonexistent/tamrin-padsim";
#endif
  }

  // UDP datagrams of random bytes: short ones, and long ones dressed as a QUIC v1 Initial.
  void send_garbage(int count) {
    asio::io_context local;
    asio::ip::udp::socket socket(local, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
    const asio::ip::udp::endpoint to(asio::ip::make_address("127.0.0.1"), port);
    for (int i = 0; i < count; ++i) {
      Bytes packet = random_bytes(i % 2 == 0 ? 1 + i % 60 : 1200);
      if (i % 2 == 1) {
        packet[0] = 0xC0 | (packet[0] & 0x0F);
        packet[1] = 0;
        packet[2] = 0;
        packet[3] = 0;
        packet[4] = 1;
        packet[5] = 8;
      }
      socket.send_to(asio::buffer(packet), to);
    }
  }

  // Every close the host heard was a failed handshake.
  void expect_handshake_failures(std::size_t count) {
    ASSERT_TRUE(eventually([&] { return host->closed().size() >= count; }));
    for (const auto& [connection, end] : host->closed()) {
      if (connection == ipad_connection) {
        continue;
      }
      const auto* transport = std::get_if<LinkEnd::Transport>(&end.value);
      ASSERT_TRUE(transport) << debug_text(end);
      EXPECT_EQ(transport->text.rfind("handshake: ", 0), 0u) << transport->text;
    }
  }

  std::uint64_t ipad_connection = 0;
};

TEST_F(ForeignClient, IsRefusedOnAlpnWhileAnIpadKeepsDrawingThroughGarbage) {
  const auto [key, fingerprint] = ipad_key("drawing");
  start({fingerprint});
  ChildProcess ipad(padsim(), {"--connect", address(), "--identity", key, "--fingerprint",
                               full_text(identity->fingerprint), "--draw", "line", "--samples",
                               "960", "--rate", "480"});
  ASSERT_TRUE(eventually([&] { return !host->connected().empty(); }));
  ipad_connection = host->connected()[0];
  send_garbage(40);
  for (const auto& extra : {std::vector<std::string>{}, certificate_args()}) {
    SCOPED_TRACE(extra.empty() ? "without a certificate" : "with a certificate");
    const auto dump = run_gtlsclient(extra);
    ASSERT_TRUE(dump);
    // TLS alert 120, no_application_protocol, as a QUIC crypto error.
    EXPECT_NE(dump->find("CONNECTION_CLOSE(0x1c) error_code=CRYPTO_ERROR(0x178)"),
              std::string::npos)
        << *dump;
    EXPECT_EQ(dump->find("HANDSHAKE_DONE"), std::string::npos);
  }
  send_garbage(40);
  const auto drawn = ipad.wait(20s);
  EXPECT_EQ(drawn.status, 0) << drawn.out << drawn.err;
  EXPECT_GE(host->datagrams().size(), 960u);
  EXPECT_EQ(host->connected(), std::vector<std::uint64_t>{ipad_connection});
  expect_handshake_failures(2);
  // ALPN is refused before the certificate is looked at, so nothing was refused in TLS.
  EXPECT_TRUE(host->refused().empty());
}

}  // namespace
}  // namespace tamrin::test
