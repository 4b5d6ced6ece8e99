#include "posix/file_credential_vault.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace tamrin {
namespace {

constexpr std::uint8_t kMagic[4] = {'T', 'C', 'V', '1'};
constexpr std::size_t kHeaderSize = 8;  // the magic and the blob's length, little-endian

constexpr std::string_view kRead = "read";
constexpr std::string_view kWrite = "write";
constexpr std::string_view kDelete = "delete";

// The nearest Windows error, so that the log reads as it would on Windows.
std::int32_t hresult_for_errno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return kCredentialAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kCredentialDiskFull;
    case EROFS:
      return kCredentialWriteProtected;
    default:
      return kCredentialGeneralFailure;
  }
}

CredentialError failed(std::string_view operation, int error = errno) {
  return CredentialError::system(hresult_for_errno(error), operation);
}

// Closes on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports whether the close worked: a delayed write error shows here.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Reads up to buffer.size() bytes; the count, or -1 with errno set.
ssize_t read_up_to(int fd, std::span<std::uint8_t> buffer) {
  std::size_t total = 0;
  while (total < buffer.size()) {
    const ssize_t got = ::read(fd, buffer.data() + total, buffer.size() - total);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return -1;
    if (got == 0)
      break;
    total += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(total);
}

// Makes the folder (and its parents) and keeps strangers out of the last level.
bool ensure_private_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    errno = error.value();
    return false;
  }
  return ::chmod(folder.c_str(), 0700) == 0;
}

bool sync_folder(const std::filesystem::path& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.valid() && ::fsync(fd.get()) == 0;
}

}  // namespace

FileCredentialVault::FileCredentialVault(std::filesystem::path folder)
    : folder_(std::move(folder)) {}

std::filesystem::path FileCredentialVault::file_for(std::string_view target) const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name;
  for (const char c : target) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    // A leading dot would hide the file; "." and ".." would name folders.
    if (plain && !(c == '.' && name.empty())) {
      name.push_back(c);
    } else {
      name.push_back('%');
      name.push_back(kHex[byte >> 4]);
      name.push_back(kHex[byte & 0x0F]);
    }
  }
  return folder_ / (name + ".credential");
}

Result<std::optional<SecretBytes>, CredentialError> FileCredentialVault::read_credential(
    std::string_view target) {
  std::lock_guard lock(mutex_);
  FileDescriptor fd(::open(file_for(target).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT)
      return std::optional<SecretBytes>();
    return Err{failed(kRead)};
  }
  // One byte more than the largest valid file, so that a longer file is noticed.
  SecretBytes contents(kHeaderSize + kMaxCredentialBlob + 1);
  const ssize_t got = read_up_to(fd.get(), contents.span());
  if (got < 0)
    return Err{failed(kRead)};
  const auto size = static_cast<std::size_t>(got);
  const std::uint8_t* bytes = contents.data();
  if (size < kHeaderSize || std::memcmp(bytes, kMagic, sizeof kMagic) != 0)
    return Err{CredentialError::system(kCredentialInvalidData, kRead)};
  const std::size_t length = std::size_t{bytes[4]} | std::size_t{bytes[5]} << 8 |
                             std::size_t{bytes[6]} << 16 | std::size_t{bytes[7]} << 24;
  if (length > kMaxCredentialBlob || size != kHeaderSize + length)
    return Err{CredentialError::system(kCredentialInvalidData, kRead)};
  return std::optional<SecretBytes>(SecretBytes(ByteView(bytes + kHeaderSize, length)));
}

Result<void, CredentialError> FileCredentialVault::store_credential(std::string_view target,
                                                                    std::span<std::uint8_t> blob) {
  std::lock_guard lock(mutex_);
  if (!ensure_private_folder(folder_))
    return Err{failed(kWrite)};
  const std::filesystem::path path = file_for(target);
  std::string temporary = path.string() + ".XXXXXX";
  // mkstemp makes the file 0600.
  FileDescriptor fd(::mkstemp(temporary.data()));
  if (!fd.valid())
    return Err{failed(kWrite)};

  SecretBytes contents(kHeaderSize + blob.size());
  std::memcpy(contents.data(), kMagic, sizeof kMagic);
  const auto length = static_cast<std::uint32_t>(blob.size());
  for (std::size_t i = 0; i < 4; ++i)
    contents.data()[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  if (!blob.empty())
    std::memcpy(contents.data() + kHeaderSize, blob.data(), blob.size());

  const bool written =
      write_all(fd.get(), contents.data(), contents.size()) && ::fsync(fd.get()) == 0 && fd.close();
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return Err{failed(kWrite, error)};
  }
  // The rename is durable only once the folder is on disk; the new file is in place either way.
  sync_folder(folder_);
  return {};
}

Result<void, CredentialError> FileCredentialVault::delete_credential(std::string_view target) {
  std::lock_guard lock(mutex_);
  if (::unlink(file_for(target).c_str()) != 0 && errno != ENOENT)
    return Err{failed(kDelete)};
  sync_folder(folder_);
  return {};
}

}  // namespace tamrin
