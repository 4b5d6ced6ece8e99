#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "core/trust/credential_vault.hpp"

namespace tamrin {

// Windows error codes, as HRESULTs, that the file store reports in the credential store's terms.
inline constexpr std::int32_t kCredentialAccessDenied = static_cast<std::int32_t>(0x80070005);
inline constexpr std::int32_t kCredentialInvalidData = static_cast<std::int32_t>(0x8007000D);
inline constexpr std::int32_t kCredentialDiskFull = static_cast<std::int32_t>(0x80070070);
inline constexpr std::int32_t kCredentialWriteProtected = static_cast<std::int32_t>(0x80070013);
inline constexpr std::int32_t kCredentialGeneralFailure = static_cast<std::int32_t>(0x8007001F);

// The credential store on Linux: one file per target in a folder only the user can enter, each
// file readable by the user alone. A file holds a magic, the blob's length and the blob; a file
// that does not hold exactly that reads as invalid data, never as a shorter blob. Writes replace
// the file atomically (temporary file, flush to disk, rename, flush the folder), so a failed or
// interrupted write leaves the old credential as it was.
class FileCredentialVault final : public CredentialVault {
 public:
  explicit FileCredentialVault(std::filesystem::path folder);

  Result<std::optional<SecretBytes>, CredentialError> read_credential(
      std::string_view target) override;
  Result<void, CredentialError> delete_credential(std::string_view target) override;

  // The file holding `target`: its name with every byte outside [A-Za-z0-9._-] escaped as %XX,
  // so no target can leave the folder.
  std::filesystem::path file_for(std::string_view target) const;

 protected:
  Result<void, CredentialError> store_credential(std::string_view target,
                                                 std::span<std::uint8_t> blob) override;

 private:
  const std::filesystem::path folder_;
  std::mutex mutex_;
};

}  // namespace tamrin
