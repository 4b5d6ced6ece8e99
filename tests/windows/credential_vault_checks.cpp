#include <windows.h>

#include <string>

#include "core/trust/credential_vault.hpp"
#include "tests/windows/checks.hpp"
#include "win/windows_credential_vault.hpp"

namespace tamrin::wincheck {
namespace {

// A target of this program's own, so a run never touches the connector's real credentials.
const std::string kTarget = "Tamrin/windows-checks-" + std::to_string(GetCurrentProcessId());

Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

bool stored_equals(WindowsCredentialVault& vault, const Bytes& expected) {
  auto read = vault.read_credential(kTarget);
  return read.ok() && read->has_value() &&
         Bytes((*read)->view().begin(), (*read)->view().end()) == expected;
}

}  // namespace

void credential_vault_checks() {
  group("credential vault");
  WindowsCredentialVault vault;
  WIN_CHECK(vault.delete_credential(kTarget).ok());

  auto missing = vault.read_credential(kTarget);
  WIN_CHECK(missing.ok() && !missing->has_value());
  WIN_CHECK(vault.delete_credential(kTarget).ok());

  const Bytes first = pattern(138, 1);
  const Bytes second = pattern(kMaxCredentialBlob, 9);
  WIN_CHECK(vault.write_credential(kTarget, first).ok());
  WIN_CHECK(stored_equals(vault, first));
  WIN_CHECK(vault.write_credential(kTarget, second).ok());
  WIN_CHECK(stored_equals(vault, second));

  // One byte over the limit is refused before Windows sees it; the stored blob stays.
  auto too_large = vault.write_credential(kTarget, pattern(kMaxCredentialBlob + 1, 3));
  WIN_CHECK(!too_large.ok() && too_large.error() == CredentialError::too_large());
  WIN_CHECK(stored_equals(vault, second));

  WIN_CHECK(vault.write_credential(kTarget, Bytes{}).ok());
  WIN_CHECK(stored_equals(vault, Bytes{}));

  WIN_CHECK(vault.delete_credential(kTarget).ok());
  auto gone = vault.read_credential(kTarget);
  WIN_CHECK(gone.ok() && !gone->has_value());
}

}  // namespace tamrin::wincheck
