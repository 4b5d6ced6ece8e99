// The Linux credential store on real files: what it keeps, what it refuses, and that the trust
// book on it recovers from a damaged file and survives a failed write.
#include "posix/file_credential_vault.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/trust/credential_trust_store.hpp"
#include "core/trust/trust_startup.hpp"
#include "core/trust/trust_state.hpp"
#include "tests/support/scripted_trust_store.hpp"

namespace tamrin {
namespace {

namespace fs = std::filesystem;

// mkdtemp replaces the XXXXXX in the buffer and returns null on failure. The empty path returned
// then makes SetUp stop the test rather than let it use some other folder.
fs::path make_temporary_folder() {
  char folder[] = "/tmp/tamrin-vault-XXXXXX";
  if (::mkdtemp(folder) == nullptr)
    return {};
  return folder;
}

class FileCredentialVaultTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(root_.empty()); }
  // Removes the whole temporary tree, including the Vellamo/credentials folders the vault created.
  void TearDown() override { fs::remove_all(root_); }

  // Must name the same folder that vault_ is built with below, or the permission and file-count
  // checks look in the wrong place.
  fs::path folder() const { return root_ / "Vellamo" / "credentials"; }

  // Writes raw bytes to the credential's file without going through the vault, so a test can plant
  // damaged content. The folder is created first because nothing may have been written yet.
  void put_file(std::string_view target, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(folder());
    std::ofstream out(vault_.file_for(target), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }

  std::vector<std::uint8_t> file_bytes(std::string_view target) {
    std::ifstream in(vault_.file_for(target), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // root_ is declared before vault_, so it is initialised first; vault_'s path depends on it.
  const fs::path root_ = make_temporary_folder();
  FileCredentialVault vault_{root_ / "Vellamo" / "credentials"};
};

// Each byte is i*7+1 truncated to eight bits (i=0 gives 1, i=37 gives 260, which becomes 4), so a
// blob read back shifted or zero-filled differs from the written one.
Bytes blob_of(std::size_t size) {
  Bytes blob(size);
  for (std::size_t i = 0; i < size; ++i)
    blob[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return blob;
}

TEST_F(FileCredentialVaultTest, BlobsComeBackAsWritten) {
  // The sizes run from empty to exactly the largest blob allowed, and each write replaces the
  // previous one under the same target.
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{138}, kMaxCredentialBlob}) {
    SCOPED_TRACE(size);
    const Bytes blob = blob_of(size);
    ASSERT_TRUE(vault_.write_credential(kTrustBookTarget, blob).ok());
    auto read = vault_.read_credential(kTrustBookTarget);
    ASSERT_TRUE(read.ok()) << debug_text(read.error());
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(Bytes((*read)->view().begin(), (*read)->view().end()), blob);
  }
  // Only the user may enter the folder or read the file.
  struct stat info {};
  ASSERT_EQ(::stat(folder().c_str(), &info), 0);
  // Masking with 0777 keeps only the permission bits and drops the file-type bits of st_mode.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(vault_.file_for(kTrustBookTarget).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Nothing but the credential is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

TEST_F(FileCredentialVaultTest, MissingCredentialReadsAsNothingAndDeletesCleanly) {
  auto read = vault_.read_credential(kLinkIdentityTarget);
  ASSERT_TRUE(read.ok());
  EXPECT_FALSE(read->has_value());
  // Deleting a credential that was never written counts as success.
  EXPECT_TRUE(vault_.delete_credential(kLinkIdentityTarget).ok());

  ASSERT_TRUE(vault_.write_credential(kLinkIdentityTarget, blob_of(5)).ok());
  EXPECT_TRUE(vault_.delete_credential(kLinkIdentityTarget).ok());
  read = vault_.read_credential(kLinkIdentityTarget);
  ASSERT_TRUE(read.ok());
  EXPECT_FALSE(read->has_value());
}

TEST_F(FileCredentialVaultTest, TooLargeBlobIsRefusedAndTheOldOneStays) {
  ASSERT_TRUE(vault_.write_credential(kTrustBookTarget, blob_of(3)).ok());
  // One byte over the limit is refused with too_large, and the earlier three-byte blob is still
  // what reads back.
  const auto written = vault_.write_credential(kTrustBookTarget, blob_of(kMaxCredentialBlob + 1));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), CredentialError::too_large());
  auto read = vault_.read_credential(kTrustBookTarget);
  ASSERT_TRUE(read.ok() && read->has_value());
  EXPECT_EQ((*read)->size(), 3u);
}

TEST_F(FileCredentialVaultTest, TargetsStayInsideTheFolder) {
  for (const std::string_view target : {"../escape", "/etc/passwd", ".", "..", "a/b"}) {
    SCOPED_TRACE(target);
    // Each hostile target, including ones with separators or dot names, maps to a file directly
    // inside the folder.
    EXPECT_EQ(vault_.file_for(target).parent_path(), folder());
  }
  // "a/b" and its percent-encoded spelling must not collide on one file.
  EXPECT_NE(vault_.file_for("a/b"), vault_.file_for("a%2Fb"));
}

// A file that is not exactly magic, length and blob reads as invalid data, never as a shorter or
// longer blob.
TEST_F(FileCredentialVaultTest, DamagedFilesAreReportedAsTheStoreReportsErrors) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  // Judging from these cases, a file is the magic "TCV1", a four-byte little-endian length, then
  // the blob. For example, "blob cut" declares 3 bytes but carries 2, and "bytes after the blob"
  // declares 1 but carries 2.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"header cut", {'T', 'C', 'V', '1', 3, 0}},
      {"other magic", {'X', 'C', 'V', '1', 1, 0, 0, 0, 9}},
      {"blob cut", {'T', 'C', 'V', '1', 3, 0, 0, 0, 9, 9}},
      {"bytes after the blob", {'T', 'C', 'V', '1', 1, 0, 0, 0, 9, 9}},
      {"length over the limit", {'T', 'C', 'V', '1', 0x01, 0x0A, 0, 0}},
      {"plain text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_file(kTrustBookTarget, c.bytes);
    const auto read = vault_.read_credential(kTrustBookTarget);
    ASSERT_FALSE(read.ok());
    // Every kind of damage collapses to the same invalid-data system error tagged "read", rather
    // than to a distinct error per case.
    EXPECT_EQ(read.error(), CredentialError::system(kCredentialInvalidData, "read"));
    EXPECT_EQ(display_text(read.error()), "credential read failed: 0x8007000d");
  }
}

// The tray's start on a damaged book file: the recovery line, then no paired iPads and no file.
TEST_F(FileCredentialVaultTest, DamagedBookFileIsClearedAtStart) {
  // Declares a 200-byte blob but carries only three bytes, so the read fails as invalid data.
  put_file(kTrustBookTarget, {'T', 'C', 'V', '1', 200, 0, 0, 0, 1, 2, 3});
  TrustStartup startup =
      open_trust_state_or_start_empty(std::make_shared<CredentialTrustStore>(vault_));
  ASSERT_TRUE(startup.warning.has_value());
  // -2147024883 is 0x8007000d read as a signed 32-bit number, so the warning carries the same code
  // that the damaged-file test displays in hex.
  EXPECT_EQ(*startup.warning,
            "paired iPads unreadable (trust store error -2147024883: read); starting with none");
  ASSERT_TRUE(startup.state.ok());
  EXPECT_TRUE(startup.state->book().entries().empty());
  // Recovery deletes the damaged file, so the next start finds no book at all rather than the same
  // error.
  EXPECT_FALSE(fs::exists(vault_.file_for(kTrustBookTarget)));
}

// A write that fails half-way (here: the file size limit) leaves the stored book as it was, on
// disk and in memory.
TEST_F(FileCredentialVaultTest, FailedWriteLeavesTheOldBook) {
  auto store = std::make_shared<CredentialTrustStore>(vault_);
  auto state = TrustState::open(store);
  ASSERT_TRUE(state.ok());
  ASSERT_TRUE(state->commit_cable_pairing("first", fingerprint_of_byte(1), false).kind ==
              CablePairOutcome::Kind::Paired);
  // The bytes on disk after the first pairing, to compare against once the second write has
  // failed.
  const std::vector<std::uint8_t> before = file_bytes(kTrustBookTarget);
  ASSERT_FALSE(before.empty());

  // Writing past the limit fails with EFBIG instead of a signal.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // Only the soft limit is lowered, and the hard limit is kept, so the old value can be restored
  // without privilege.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const CablePairOutcome second =
      state->commit_cable_pairing("second", fingerprint_of_byte(2), false);
  // The limit and the handler are put back before any expectation, so a failing check cannot leave
  // them in place for later tests.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(second.kind, CablePairOutcome::Kind::StorageFailed);
  ASSERT_TRUE(second.error.has_value());
  // The EFBIG write surfaces as the store error "write" with kCredentialDiskFull.
  EXPECT_EQ(*second.error, TrustStoreError::store("write", kCredentialDiskFull));
  EXPECT_EQ(file_bytes(kTrustBookTarget), before);
  // The in-memory book also rejects the second device, not only the file on disk.
  EXPECT_FALSE(state->is_trusted(fingerprint_of_byte(2)));
  // Nothing half-written is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);

  // Reopening from the same store reads the file back, confirming the disk still holds only the
  // first pairing.
  auto reopened = TrustState::open(store);
  ASSERT_TRUE(reopened.ok());
  EXPECT_TRUE(reopened->is_trusted(fingerprint_of_byte(1)));
  EXPECT_FALSE(reopened->is_trusted(fingerprint_of_byte(2)));
}

}  // namespace
}  // namespace tamrin
