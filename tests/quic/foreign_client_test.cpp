// A QUIC client built by others on the same libraries: it speaks ALPN "h3", so its handshake
// must fail, with or without a client certificate, while the listener keeps serving an iPad.

#include <gtest/gtest.h>

#include <filesystem>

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

  // Every close the host heard was a failed handshake.
  void expect_handshake_failures(std::size_t count) {
    ASSERT_TRUE(eventually([&] { return host->closed().size() >= count; }));
    for (const auto& [connection, end] : host->closed()) {
      const auto* transport = std::get_if<LinkEnd::Transport>(&end.value);
      ASSERT_TRUE(transport) << debug_text(end);
      EXPECT_EQ(transport->text.rfind("handshake: ", 0), 0u) << transport->text;
    }
    EXPECT_TRUE(host->connected().empty());
  }
};

TEST_F(ForeignClient, WithoutOurAlpnTheHandshakeFailsWithAndWithoutACertificate) {
  start();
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
  expect_handshake_failures(2);
  // ALPN is refused before the certificate is looked at, so nothing was refused in TLS.
  EXPECT_TRUE(host->refused().empty());
}

}  // namespace
}  // namespace tamrin::test
