#include "win/windows_credential_vault.hpp"

#include <windows.h>
// Needs the types of windows.h.
#include <wincred.h>

#include <string>

#include "core/winput/windows_error.hpp"
#include "win/windows_text.hpp"

namespace tamrin {
namespace {

// Nothing is stored under the target.
constexpr std::uint32_t kNotFound = 0x80070490;

CredentialError failure(std::string_view operation) {
  return CredentialError::system(static_cast<std::int32_t>(hresult_from_win32(last_error_code())),
                                 operation);
}

// Targets are our own constants; one that is not UTF-8 could only be a programming error, and
// reads as an invalid parameter from the store.
Result<std::wstring, CredentialError> target_name(std::string_view target,
                                                  std::string_view operation) {
  std::optional<std::wstring> wide = wide_text(target);
  if (!wide) {
    return Err{CredentialError::system(
        static_cast<std::int32_t>(hresult_from_win32(ERROR_INVALID_PARAMETER)), operation)};
  }
  return std::move(*wide);
}

}  // namespace

Result<std::optional<SecretBytes>, CredentialError> WindowsCredentialVault::read_credential(
    std::string_view target) {
  auto name = target_name(target, "read");
  if (!name.ok())
    return Err{name.error()};
  PCREDENTIALW credential = nullptr;
  if (CredReadW(name->c_str(), CRED_TYPE_GENERIC, 0, &credential) == FALSE) {
    const CredentialError error = failure("read");
    if (static_cast<std::uint32_t>(error.code) == kNotFound)
      return std::optional<SecretBytes>{};
    return Err{error};
  }
  SecretBytes copy(credential->CredentialBlob == nullptr
                       ? ByteView{}
                       : ByteView(credential->CredentialBlob, credential->CredentialBlobSize));
  // The store's own buffer held the secret too; clear it before handing it back.
  if (credential->CredentialBlob != nullptr)
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
  CredFree(credential);
  return std::optional<SecretBytes>{std::move(copy)};
}

Result<void, CredentialError> WindowsCredentialVault::store_credential(
    std::string_view target, std::span<std::uint8_t> blob) {
  auto name = target_name(target, "write");
  if (!name.ok())
    return Err{name.error()};
  std::wstring user = L"Tamrin";
  CREDENTIALW credential{};
  credential.Flags = 0;
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = name->data();
  credential.Comment = nullptr;
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
  credential.CredentialBlob = blob.empty() ? nullptr : blob.data();
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  credential.AttributeCount = 0;
  credential.Attributes = nullptr;
  credential.TargetAlias = nullptr;
  credential.UserName = user.data();
  // The blob is the caller's copy, which it wipes whatever happens here.
  if (CredWriteW(&credential, 0) == FALSE)
    return Err{failure("write")};
  return {};
}

Result<void, CredentialError> WindowsCredentialVault::delete_credential(std::string_view target) {
  auto name = target_name(target, "delete");
  if (!name.ok())
    return Err{name.error()};
  if (CredDeleteW(name->c_str(), CRED_TYPE_GENERIC, 0) == FALSE) {
    const CredentialError error = failure("delete");
    if (static_cast<std::uint32_t>(error.code) != kNotFound)
      return Err{error};
  }
  return {};
}

}  // namespace tamrin
