// No secret in the tray's logs after pairing on the cable with the link trace on: nothing it
// writes (standard output and error on its terminal, and its log file) carries the connector's
// stored private key, the iPad's, the iPad's side of the USB authentication (its agreement key,
// the shared secret, both record keys, both signatures; the simulated iPad writes them for this
// test), or any other 32-byte value. The cable code shows only in the question that asks the
// user to compare it, never in the log.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/crypto/peer_fingerprint.hpp"
#include "core/crypto/signing_key.hpp"
#include "core/trust/credential_vault.hpp"
#include "posix/file_credential_vault.hpp"
#include "tests/support/hex.hpp"
#include "tests/support/secret_forms.hpp"
#include "tests/support/tray_run.hpp"

namespace tamrin {
namespace {

using namespace std::chrono_literals;
using test::read_until;
using test::Secret;
using test::TrayRun;

constexpr auto kWait = TrayRun::kWait;

// The "name hex" lines the simulated iPad dumped.
std::vector<Secret> read_dump(const std::filesystem::path& path) {
  std::vector<Secret> secrets;
  std::ifstream in(path);
  for (std::string name, hex; in >> name >> hex;)
    secrets.push_back({"iPad's " + name, from_hex(hex)});
  return secrets;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

TEST(TraySecrets, CablePairingLeavesNoSecretInTheLogsAndTheCodeOnlyInItsQuestion) {
  TrayRun run;
  const std::string key = run.key_path("Pad S");
  const std::filesystem::path dump = run.root() / "usb-secrets";
  // Left by an earlier run with the usual mode: the dump must not keep it.
  std::ofstream(dump) << "stale\n";
  std::filesystem::permissions(
      dump, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  auto pad = test::start_padsim({"--usb", "--usbmuxd-port", "0", "--cable-pair", "--identity", key,
                                 "--name", "Pad S", "--usb-wait", "30", "--dump-usb-secrets",
                                 dump.string()});
  ASSERT_TRUE(pad);
  const auto usbmuxd = read_until(*pad, "usbmuxd port=", kWait);
  ASSERT_TRUE(usbmuxd) << pad->err();
  ASSERT_NO_FATAL_FAILURE(run.start(
      {"TAMRIN_LINK_TRACE=1", "USBMUXD_SOCKET_ADDRESS=127.0.0.1:" + usbmuxd->substr(13)}));

  const auto authenticated = read_until(*pad, "authenticated connector=", kWait);
  ASSERT_TRUE(authenticated) << pad->err();
  const std::string connector_fingerprint = authenticated->substr(24, 64);
  const auto code_line = read_until(*pad, "cable-code ", kWait);
  ASSERT_TRUE(code_line) << pad->err();
  const std::string cable_code = code_line->substr(11);

  // The request reaches the host a moment after the iPad shows its code; ask until it has.
  std::optional<std::string> question;
  for (int tries = 0; tries < 50 && !question; ++tries) {
    run.tray().type("3\n");
    const auto box = run.tray().wait_for("] ", kWait);
    ASSERT_TRUE(box) << run.tray().transcript();
    if (box->find("Pair \"Pad S\" on the USB cable?") != std::string::npos) {
      question = box;
    } else {
      run.tray().type("\n");
      ASSERT_TRUE(run.tray().wait_for(TrayRun::kMenuPrompt, kWait));
    }
  }
  ASSERT_TRUE(question) << run.tray().transcript();
  run.tray().type("y\n");
  ASSERT_TRUE(run.tray().wait_for("Paired \"Pad S\".", kWait)) << run.tray().transcript();
  run.tray().type("\n");
  ASSERT_TRUE(run.tray().wait_for(TrayRun::kMenuPrompt, kWait));
  ASSERT_TRUE(read_until(*pad, "usb-established", kWait)) << pad->err();
  pad->kill();
  run.quit();

  const std::string terminal = run.tray().transcript();
  const std::string log = test::file_text(run.log_path());
  ASSERT_NE(log.find("iPad connected over USB: "), std::string::npos) << log;

  // The dump holds keys in the clear, so nobody else on the machine may read it.
  EXPECT_EQ(std::filesystem::status(dump).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::vector<Secret> secrets = read_dump(dump);
  std::set<std::string> names;
  for (const Secret& secret : secrets)
    names.insert(secret.name);
  // A dump that lacks any of them would make the search below worthless.
  for (const char* name :
       {"iPad's ipad-agreement-private-key", "iPad's shared-secret", "iPad's record-key-ipad",
        "iPad's record-key-connector", "iPad's ipad-signature", "iPad's connector-signature"})
    EXPECT_TRUE(names.contains(name)) << name;

  FileCredentialVault vault(run.root() / "data" / "Vellamo" / "credentials");
  auto stored = vault.read_credential(kLinkIdentityTarget);
  ASSERT_TRUE(stored && *stored) << "no stored connector key";
  const ByteView connector_key = (*stored)->view();
  secrets.push_back(
      {"connector's PKCS#8 document", Bytes(connector_key.begin(), connector_key.end())});
  // Its private scalar, the 32 bytes after the common prefix.
  ASSERT_GE(connector_key.size(), test::kP256Pkcs8Prefix.size() + 32);
  secrets.push_back({"connector's private key",
                     Bytes(connector_key.begin() + test::kP256Pkcs8Prefix.size(),
                           connector_key.begin() + test::kP256Pkcs8Prefix.size() + 32)});
  std::ifstream key_file(key, std::ios::binary);
  const Bytes ipad_key((std::istreambuf_iterator<char>(key_file)), {});
  ASSERT_GE(ipad_key.size(), test::kP256Pkcs8Prefix.size() + 32);
  secrets.push_back({"iPad's PKCS#8 document", ipad_key});
  secrets.push_back({"PKCS#8 key document", test::kP256Pkcs8Prefix});

  for (const auto& [what, text] : {std::pair{"terminal", terminal}, std::pair{"log file", log}}) {
    SCOPED_TRACE(what);
    for (const Secret& secret : secrets)
      for (const std::string& form : test::secret_text_forms(secret.bytes))
        EXPECT_EQ(text.find(form), std::string::npos) << secret.name << " as " << form;
    // The only long values may be the two public fingerprints.
    const auto ipad_signing = SigningKey::from_pkcs8(ipad_key);
    ASSERT_TRUE(ipad_signing);
    const auto ipad_fingerprint = fingerprint_of(ipad_signing->public_key());
    ASSERT_TRUE(ipad_fingerprint);
    for (const std::string& value :
         test::long_value_runs(text, {connector_fingerprint, full_text(*ipad_fingerprint)}))
      ADD_FAILURE() << "a 32-byte value: " << value;
  }

  // The cable code: once on the terminal, in the question, and never in the log.
  EXPECT_EQ(test::line_after(*question, "shows the same code:\n\n"), cable_code) << *question;
  EXPECT_EQ(occurrences(terminal, cable_code), 1u) << terminal;
  std::string bare = cable_code;
  std::erase(bare, '-');
  EXPECT_EQ(occurrences(terminal, bare), 0u) << terminal;
  EXPECT_EQ(log.find(cable_code), std::string::npos) << log;
  EXPECT_EQ(log.find(bare), std::string::npos) << log;
}

}  // namespace
}  // namespace tamrin
