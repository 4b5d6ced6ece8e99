// No secret in the logs: the headless connector runs code pairing, offer-text pairing and the
// allow ceremony with the link trace on, and nothing it writes to standard error (log and trace)
// may carry the offer's secret, the code's random part, a key derived from either, its own private
// key, or any other 32-byte value (proofs, nonces, confirmations, the channel binding) in hex or
// Base64. The code and the offer text appear only in the "code=" and "qr=" lines it prints for the
// tester.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/crypto/hash.hpp"
#include "core/pairing/base64url.hpp"
#include "tests/support/headless_connector.hpp"
#include "tests/support/piped_program.hpp"
#include "tests/support/secret_forms.hpp"

namespace tamrin {
namespace {

using namespace std::chrono_literals;
using test::PipedProgram;

constexpr auto kTimeout = 30s;

using test::Secret;
using test::secret_text_forms;

// The code's random part: its first five characters, five bits each.
std::uint32_t code_random_of(const std::string& code) {
  static const std::string kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  std::uint32_t value = 0;
  for (char c : code.substr(0, 5))
    value = (value << 5) | static_cast<std::uint32_t>(kAlphabet.find(c));
  return value;
}

// What pairing derives from an input key: the pseudorandom key, the proof key and the
// confirmation key.
void add_pairing_keys(std::vector<Secret>& secrets, const std::string& what, ByteView ikm) {
  const Digest prk = hkdf_extract(label_bytes("lintra-pair-v1"), ikm);
  secrets.push_back({what + " PRK", Bytes(prk.begin(), prk.end())});
  for (const char* info : {"ipad-proof", "mac-confirm", "code-check"}) {
    const Digest key = hkdf_expand(prk, label_bytes(info));
    secrets.push_back({what + " " + info + " key", Bytes(key.begin(), key.end())});
  }
}

struct ConnectorRun {
  std::string out;
  std::string err;
};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class HeadlessSecrets : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const auto& key : keys_)
      std::filesystem::remove(key);
  }

  std::string key(const std::string& name) {
    keys_.push_back(std::filesystem::temp_directory_path() /
                    ("headless_secrets_test_" + std::to_string(::getpid()) + "_" + name));
    return keys_.back().string();
  }

  std::optional<PipedProgram> start_connector() {
    auto connector = test::start_connector(
        {"--headless", "--loopback", "--port", "0", "--seconds", "8"}, {"TAMRIN_LINK_TRACE=1"});
    if (!connector)
      return std::nullopt;
    lines_ = test::read_start_lines(*connector, kTimeout);
    if (!lines_)
      return std::nullopt;
    codes_.push_back(lines_->code);
    offers_.push_back(lines_->qr);
    return connector;
  }

  std::vector<std::string> pad(const std::string& name) {
    return {"--connect",     "127.0.0.1:" + std::to_string(lines_->port),
            "--fingerprint", lines_->fingerprint,
            "--identity",    key(name)};
  }

  ConnectorRun finish(PipedProgram& connector) {
    const PipedProgram::Exit exit = connector.finish(kTimeout);
    EXPECT_EQ(exit.status, 0) << exit.err;
    // read_start_lines took the first four lines; put them back for the checks.
    return {"port=" + std::to_string(lines_->port) + "\nfingerprint=" + lines_->fingerprint +
                "\ncode=" + lines_->code + "\nqr=" + lines_->qr + "\n" + exit.out,
            exit.err};
  }

  std::optional<test::StartLines> lines_;
  std::vector<std::string> codes_;
  std::vector<std::string> offers_;
  std::vector<std::filesystem::path> keys_;
};

TEST_F(HeadlessSecrets, NoSecretReachesTheLogsAndTheCodeOnlyItsOwnLines) {
  std::vector<ConnectorRun> runs;

  // The allow ceremony up to the prompt (the open code offer lets the request in; headless has no
  // user to answer it), then code pairing.
  {
    auto connector = start_connector();
    ASSERT_TRUE(connector);
    auto asking = test::start_padsim(pad("allow") + std::vector<std::string>{"--allow"});
    ASSERT_TRUE(asking);
    bool prompted = false;
    while (const auto line = asking->read_line(kTimeout))
      if ((prompted = line->rfind("allow-code ", 0) == 0))
        break;
    EXPECT_TRUE(prompted) << asking->err();
    asking->kill();

    auto pairing =
        test::start_padsim(pad("code") + std::vector<std::string>{"--code", lines_->code, "--draw",
                                                                  "line", "--samples", "20"});
    ASSERT_TRUE(pairing);
    const PipedProgram::Exit exit = pairing->finish(kTimeout);
    EXPECT_EQ(exit.status, 0) << exit.out << exit.err;
    runs.push_back(finish(*connector));
  }
  // Offer-text pairing.
  {
    auto connector = start_connector();
    ASSERT_TRUE(connector);
    auto pairing =
        test::start_padsim(pad("offer") + std::vector<std::string>{"--offer", lines_->qr, "--draw",
                                                                   "line", "--samples", "20"});
    ASSERT_TRUE(pairing);
    const PipedProgram::Exit exit = pairing->finish(kTimeout);
    EXPECT_EQ(exit.status, 0) << exit.out << exit.err;
    runs.push_back(finish(*connector));
  }
  ASSERT_EQ(runs.size(), 2u);
  // The trace was on: the ceremonies' records went by in it.
  EXPECT_NE(runs[0].err.find("trace "), std::string::npos) << runs[0].err;

  std::vector<Secret> secrets;
  for (const std::string& code : codes_) {
    const std::uint32_t random = code_random_of(code);
    const Bytes ikm{static_cast<std::uint8_t>(random >> 24),
                    static_cast<std::uint8_t>(random >> 16), static_cast<std::uint8_t>(random >> 8),
                    static_cast<std::uint8_t>(random)};
    secrets.push_back({"code random part", ikm});
    add_pairing_keys(secrets, "code", ikm);
  }
  for (const std::string& offer : offers_) {
    const auto payload = base64url_decode(offer.substr(offer.find(':') + 1));
    ASSERT_TRUE(payload && payload->size() >= 65) << offer;
    const Bytes secret(payload->begin() + 33, payload->begin() + 65);
    secrets.push_back({"offer secret", secret});
    add_pairing_keys(secrets, "offer", secret);
  }
  secrets.push_back({"PKCS#8 key document", test::kP256Pkcs8Prefix});

  for (std::size_t r = 0; r < runs.size(); ++r) {
    SCOPED_TRACE(r == 0 ? "allow and code pairing" : "offer pairing");
    const std::string& log = runs[r].err;
    for (const Secret& secret : secrets)
      for (const std::string& text : secret_text_forms(secret.bytes))
        EXPECT_EQ(log.find(text), std::string::npos) << secret.name << " as " << text;

    // The code and the offer text only where they are printed on purpose.
    EXPECT_NE(runs[r].out.find("\ncode=" + codes_[r] + "\n"), std::string::npos) << runs[r].out;
    EXPECT_NE(runs[r].out.find("\nqr=" + offers_[r] + "\n"), std::string::npos) << runs[r].out;
    for (const std::string& code : codes_) {
      std::string bare = code;
      bare.erase(std::remove(bare.begin(), bare.end(), '-'), bare.end());
      for (const std::string& text : {code, bare}) {
        EXPECT_EQ(log.find(text), std::string::npos) << text;
        const std::size_t at = runs[r].out.find(text);
        if (at != std::string::npos) {
          EXPECT_EQ(runs[r].out.rfind("\ncode=", at), at - 6) << runs[r].out;
          EXPECT_EQ(runs[r].out.find(text, at + 1), std::string::npos) << runs[r].out;
        }
      }
    }
    for (const std::string& offer : offers_) {
      const std::string payload = offer.substr(offer.find(':') + 1);
      EXPECT_EQ(log.find(payload.substr(0, 40)), std::string::npos) << offer;
      const std::size_t at = runs[r].out.find(payload.substr(0, 40));
      if (at != std::string::npos) {
        EXPECT_EQ(runs[r].out.rfind("\nqr=LINTRA-PAIR:", at), at - 16) << runs[r].out;
      }
    }

    // Any other 32-byte value (a proof, a nonce, a confirmation, the channel binding): the only
    // 64-digit hex runs may be the public fingerprints, and no Base64 run is that long.
    std::set<std::string> fingerprints;
    const std::regex fingerprint_line("(fingerprint|own)=([0-9A-F]{64})");
    for (const std::string& text : {runs[r].out, log})
      for (std::sregex_iterator it(text.begin(), text.end(), fingerprint_line), end; it != end;
           ++it)
        fingerprints.insert((*it)[2]);
    for (const std::string& run : test::long_value_runs(log, fingerprints))
      ADD_FAILURE() << "a 32-byte value in the log: " << run;
  }
}

}  // namespace
}  // namespace tamrin
