// No secret in the tray's logs after pairing on the cable, or allowing an iPad that asks over
// Wi-Fi, with the link trace on: nothing it writes (standard output and error on its terminal, and
// its log file) carries the connector's stored private key, the iPad's, the iPad's side of the USB
// authentication (its agreement key, the shared secret, both record keys, both signatures; the
// simulated iPad writes them for this test), the allow ceremony's hidden values (the iPad's nonce,
// the channel binding and the acceptance key derived from it; the simulated iPad prints the first
// two for this test), or any other 32-byte value. The cable code and the allow code show only in
// the question that asks the user to compare them, never in the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/crypto/hash.hpp"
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
using test::PipedProgram;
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

// A PKCS#8 key document and the private scalar in it, the 32 bytes after the common prefix.
void add_key_document(std::vector<Secret>& secrets, const std::string& whose, ByteView document) {
  ASSERT_GE(document.size(), test::kP256Pkcs8Prefix.size() + 32) << whose;
  secrets.push_back({whose + " PKCS#8 document", Bytes(document.begin(), document.end())});
  const auto scalar = document.begin() + test::kP256Pkcs8Prefix.size();
  secrets.push_back({whose + " private key", Bytes(scalar, scalar + 32)});
}

// The connector's key as the tray stored it under `run`'s data folder.
void add_connector_key(std::vector<Secret>& secrets, TrayRun& run) {
  FileCredentialVault vault(run.root() / "data" / "Vellamo" / "credentials");
  auto stored = vault.read_credential(kLinkIdentityTarget);
  ASSERT_TRUE(stored && *stored) << "no stored connector key";
  add_key_document(secrets, "connector's", (*stored)->view());
}

Bytes file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

// Fails for every secret in `text` in any of its forms, and for every other run that looks like a
// 32-byte value and is not one of the public `fingerprints`.
void expect_no_secret(const std::string& text, const std::vector<Secret>& secrets,
                      const std::set<std::string>& fingerprints) {
  for (const Secret& secret : secrets)
    for (const std::string& form : test::secret_text_forms(secret.bytes))
      EXPECT_EQ(text.find(form), std::string::npos) << secret.name << " as " << form;
  for (const std::string& value : test::long_value_runs(text, fingerprints))
    ADD_FAILURE() << "a 32-byte value: " << value;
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

  ASSERT_NO_FATAL_FAILURE(add_connector_key(secrets, run));
  const Bytes ipad_key = file_bytes(key);
  ASSERT_NO_FATAL_FAILURE(add_key_document(secrets, "iPad's", ipad_key));
  secrets.push_back({"PKCS#8 key document", test::kP256Pkcs8Prefix});

  // The only long values may be the two public fingerprints.
  const auto ipad_signing = SigningKey::from_pkcs8(ipad_key);
  ASSERT_TRUE(ipad_signing);
  const auto ipad_fingerprint = fingerprint_of(ipad_signing->public_key());
  ASSERT_TRUE(ipad_fingerprint);
  for (const auto& [what, text] : {std::pair{"terminal", terminal}, std::pair{"log file", log}}) {
    SCOPED_TRACE(what);
    expect_no_secret(text, secrets, {connector_fingerprint, full_text(*ipad_fingerprint)});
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

// The allow ceremony carried through: the user compares the code, accepts, and the iPad goes on
// to Hello on the same link and again on a new one. Of the values the ceremony exchanges, the
// commitment, the connector's nonce and the confirmation are public once sent, so only the
// general 32-byte search covers them; the iPad's nonce is hidden until its reveal, and the
// channel binding is the input of the acceptance key, so those are searched for by value.
TEST(TraySecrets, AllowingAnAskingIPadLeavesNoSecretInTheLogsAndTheCodeOnlyInItsQuestion) {
  TrayRun run;
  const std::string key = run.key_path("Pad W");
  ASSERT_NO_FATAL_FAILURE(run.start({"TAMRIN_LINK_TRACE=1"}));
  run.tray().type("2\n");
  ASSERT_TRUE(run.tray().wait_for("Press OK to stop waiting.", kWait)) << run.tray().transcript();

  const std::vector<std::string> pad_arguments = {
      "--connect", TrayRun::kWifiAddress, "--identity", key, "--name", "Pad W", "--linger", "100"};
  std::vector<std::string> ask = pad_arguments;
  ask.insert(ask.end(), {"--allow", "--show-allow-secrets"});
  auto asking = test::start_padsim(ask);
  ASSERT_TRUE(asking);
  const auto connected = read_until(*asking, "connected fingerprint=", kWait);
  ASSERT_TRUE(connected) << asking->err();
  const std::string connector_fingerprint =
      test::line_after(*connected, "fingerprint=").substr(0, 64);
  const std::string ipad_fingerprint = test::line_after(*connected, " own=");
  const auto hidden = read_until(*asking, "allow-secrets ", kWait);
  ASSERT_TRUE(hidden) << asking->err();
  const Bytes ipad_nonce = from_hex(test::line_after(*hidden, "ipad-nonce=").substr(0, 64));
  const Bytes binding = from_hex(test::line_after(*hidden, "channel-binding="));
  ASSERT_EQ(ipad_nonce.size(), 32u) << *hidden;
  ASSERT_EQ(binding.size(), 32u) << *hidden;
  std::string allow_code;
  ASSERT_NO_FATAL_FAILURE(run.accept_allow(*asking, "Pad W", allow_code));
  const PipedProgram::Exit allowed = asking->finish(kWait);
  EXPECT_EQ(allowed.status, 0) << allowed.out << allowed.err;
  // confirmed=yes: the connector's confirmation was keyed with the same binding, so the values
  // searched for below are the ones it held.
  EXPECT_NE(allowed.out.find("allow-result code=0 Accepted confirmed=yes\n"), std::string::npos)
      << allowed.out;
  EXPECT_NE(allowed.out.find("hello-ack result=0"), std::string::npos) << allowed.out;
  // OK on the waiting box stops waiting; the iPad is trusted without it.
  run.tray().type("\n");
  ASSERT_TRUE(run.tray().wait_for(TrayRun::kMenuPrompt, kWait)) << run.tray().transcript();
  auto again = test::start_padsim(pad_arguments);
  ASSERT_TRUE(again);
  const PipedProgram::Exit hello = again->finish(kWait);
  EXPECT_EQ(hello.status, 0) << hello.out << hello.err;
  EXPECT_NE(hello.out.find("hello-ack result=0"), std::string::npos) << hello.out;
  run.quit();

  const std::string terminal = run.tray().transcript();
  const std::string log = test::file_text(run.log_path());
  // The trace was on, so the ceremony's records went by on the terminal.
  EXPECT_NE(terminal.find("trace "), std::string::npos) << terminal;
  ASSERT_NE(log.find("iPad connected over Wi-Fi: "), std::string::npos) << log;

  std::vector<Secret> secrets = {{"iPad's allow nonce", ipad_nonce}, {"channel binding", binding}};
  const Digest accept_prk = hkdf_extract(label_bytes("lintra-allow-v1"), binding);
  secrets.push_back({"acceptance PRK", Bytes(accept_prk.begin(), accept_prk.end())});
  const Digest accept_key = hkdf_expand(accept_prk, label_bytes("mac-accept"));
  secrets.push_back({"acceptance key", Bytes(accept_key.begin(), accept_key.end())});
  ASSERT_NO_FATAL_FAILURE(add_connector_key(secrets, run));
  ASSERT_NO_FATAL_FAILURE(add_key_document(secrets, "iPad's", file_bytes(key)));
  secrets.push_back({"PKCS#8 key document", test::kP256Pkcs8Prefix});
  for (const auto& [what, text] : {std::pair{"terminal", terminal}, std::pair{"log file", log}}) {
    SCOPED_TRACE(what);
    expect_no_secret(text, secrets, {connector_fingerprint, ipad_fingerprint});
  }

  // The allow code: once on the terminal, in the question, and in no form in the log.
  EXPECT_EQ(occurrences(terminal, allow_code), 1u) << terminal;
  std::string bare = allow_code;
  std::erase(bare, '-');
  std::set<std::string> other_forms = {bare};
  for (std::string form : {allow_code, bare}) {
    std::transform(form.begin(), form.end(), form.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    other_forms.insert(form);
  }
  other_forms.erase(allow_code);
  for (const std::string& form : other_forms) {
    EXPECT_EQ(occurrences(terminal, form), 0u) << form << " in\n" << terminal;
    EXPECT_EQ(log.find(form), std::string::npos) << form << " in\n" << log;
  }
  EXPECT_EQ(log.find(allow_code), std::string::npos) << log;
}

}  // namespace
}  // namespace tamrin
