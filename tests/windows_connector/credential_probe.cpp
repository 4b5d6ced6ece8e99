// Reads and prepares the connector's two credentials in the Windows Credential Manager, for the
// tray test under Wine: what the connector stored there, and what it meets at its next start.
//   reset              delete both credentials
//   seed-garbage-book  store a trust book that cannot be read
//   seed-book NAME [FINGERPRINT]
//                      store a book holding one iPad called NAME, known by FINGERPRINT (64
//                      hexadecimal digits, as the iPad's key gives it) or by a made-up one
//   show               "identity=" the stored key's fingerprint, "none" or "unusable";
//                      "book=" the number of entries, "none", or the store's error; one
//                      "entry=" line per entry
// The private key is never printed, only the fingerprint of its public half.
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "core/crypto/peer_fingerprint.hpp"
#include "core/crypto/signing_key.hpp"
#include "core/trust/credential_trust_store.hpp"
#include "core/trust/credential_vault.hpp"
#include "core/trust/trust_book.hpp"
#include "win/windows_credential_vault.hpp"

namespace tamrin {
namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "credential_probe: %s\n", what.c_str());
  return 1;
}

std::string identity_line(CredentialVault& vault) {
  auto stored = vault.read_credential(kLinkIdentityTarget);
  if (!stored)
    return "identity=" + display_text(stored.error());
  if (!stored->has_value())
    return "identity=none";
  const auto key = SigningKey::from_pkcs8((*stored)->view());
  const auto fingerprint = key ? fingerprint_of(key->public_key()) : std::nullopt;
  if (!fingerprint)
    return "identity=unusable";
  return "identity=" + full_text(*fingerprint);
}

int show(CredentialVault& vault) {
  std::printf("%s\n", identity_line(vault).c_str());
  CredentialTrustStore store(vault);
  auto book = store.load();
  if (!book) {
    std::printf("book=%s\n", debug_text(book.error()).c_str());
  } else if (!book->has_value()) {
    std::printf("book=none\n");
  } else {
    std::printf("book=%zu\n", (*book)->entries().size());
    for (const TrustBookEntry& entry : (*book)->entries())
      std::printf("entry=%s\n", entry.name.c_str());
  }
  return 0;
}

// 64 hexadecimal digits, either case.
std::optional<PeerFingerprint> parse_fingerprint(std::string_view hex) {
  if (hex.size() != 64)
    return std::nullopt;
  PeerFingerprint fingerprint;
  for (std::size_t i = 0; i < 32; ++i) {
    unsigned value = 0;
    if (std::sscanf(std::string(hex.substr(2 * i, 2)).c_str(), "%2x", &value) != 1 ||
        !std::isxdigit(static_cast<unsigned char>(hex[2 * i])) ||
        !std::isxdigit(static_cast<unsigned char>(hex[2 * i + 1])))
      return std::nullopt;
    fingerprint.bytes[i] = static_cast<std::uint8_t>(value);
  }
  return fingerprint;
}

int seed_book(CredentialVault& vault, std::string_view name, std::optional<std::string_view> hex) {
  PeerFingerprint fingerprint;
  fingerprint.bytes.fill(0x5a);
  if (hex) {
    const std::optional<PeerFingerprint> given = parse_fingerprint(*hex);
    if (!given)
      return fail("a fingerprint is 64 hexadecimal digits");
    fingerprint = *given;
  }
  TrustBook book;
  book.add_or_replace({std::string(name), fingerprint, 0, TrustOrigin::Code});
  CredentialTrustStore store(vault);
  auto saved = store.save(book);
  return saved ? 0 : fail(display_text(saved.error()));
}

int run(int argc, char** argv) {
  WindowsCredentialVault vault;
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "reset") {
    for (const std::string_view target : {kLinkIdentityTarget, kTrustBookTarget}) {
      auto deleted = vault.delete_credential(target);
      if (!deleted)
        return fail(display_text(deleted.error()));
    }
    return 0;
  }
  if (command == "seed-garbage-book") {
    const Bytes garbage{0x54, 0x42, 0xff, 0x00, 0x01};
    auto written = vault.write_credential(kTrustBookTarget, garbage);
    return written ? 0 : fail(display_text(written.error()));
  }
  if (command == "seed-book" && argc > 2)
    return seed_book(vault, argv[2],
                     argc > 3 ? std::optional<std::string_view>(argv[3]) : std::nullopt);
  if (command == "show")
    return show(vault);
  return fail(
      "usage: credential_probe reset | seed-garbage-book | seed-book NAME [FINGERPRINT] | show");
}

}  // namespace
}  // namespace tamrin

int main(int argc, char** argv) {
  return tamrin::run(argc, argv);
}
