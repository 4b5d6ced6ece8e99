/*
 * Checks the simulated iPad's identity file. The first load creates a key file with mode 0600
 * whose size equals the PKCS#8 bytes, and a second load gives the same fingerprint. The
 * certificate, read by the connector's reader, carries that fingerprint and the name. Two fresh
 * identities differ. A file that is not a key is refused with a message naming the path and is
 * left as it was. Each test gets its own folder made by mkdtemp, and TearDown removes the file
 * before the folder.
 */
#include "tools/tamrin-padsim/identity_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "core/crypto/certificate_reader.hpp"

namespace tamrin::padsim {
namespace {

class IdentityFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array, not a string
    // literal.
    char pattern[] = "/tmp/padsim-identity-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    path_ = folder_ + "/ipad.der";
  }
  void TearDown() override {
    // The file goes first because rmdir fails on a folder that still holds it. If the file was
    // never made, remove just fails.
    std::remove(path_.c_str());
    rmdir(folder_.c_str());
  }

  std::string folder_;
  std::string path_;
};

TEST_F(IdentityFile, CreatedPrivateThenTheSameIPadOnEveryRun) {
  auto first = load_or_create_identity_file(path_, "Test iPad");
  ASSERT_TRUE(first) << first.error();
  struct stat info {};
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  // Masking with 0777 keeps only the permission bits; 0600 is read and write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The file holds exactly the PKCS#8 key bytes and nothing more.
  EXPECT_EQ(static_cast<std::size_t>(info.st_size), first->pkcs8.size());

  auto second = load_or_create_identity_file(path_, "Test iPad");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->fingerprint, first->fingerprint);

  // The connector reads the certificate and finds the same key and the name.
  auto certificate = read_peer_certificate(second->certificate);
  ASSERT_TRUE(certificate);
  EXPECT_EQ(certificate->fingerprint, first->fingerprint);
  EXPECT_EQ(certificate->name, "Test iPad");
}

TEST_F(IdentityFile, FreshIdentitiesAreNewIPads) {
  auto a = fresh_pad_identity("A");
  auto b = fresh_pad_identity("B");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->fingerprint, b->fingerprint);
}

TEST_F(IdentityFile, AFileThatIsNotAKeyIsRefusedAndKept) {
  {
    std::ofstream out(path_, std::ios::binary);
    out << "not a key";
  }
  auto identity = load_or_create_identity_file(path_, "Test iPad");
  ASSERT_FALSE(identity);
  // The refusal names the file it read.
  EXPECT_EQ(identity.error(), path_ + ": not a P-256 PKCS#8 key");
  std::ifstream in(path_, std::ios::binary);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The unreadable file must not be overwritten with a new key.
  EXPECT_EQ(kept, "not a key");
}

}  // namespace
}  // namespace tamrin::padsim
