#include "quic/first_phase.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/crypto/link_identity.hpp"
#include "core/trust/memory_trust_store.hpp"
#include "core/trust/trust_state.hpp"
#include "quic/pin_verifier.hpp"
#include "tests/support/recording_link_port.hpp"

namespace tamrin::test {
namespace {

constexpr std::uint64_t kNow = 10'000'000'000;

// The TLS check during the handshake and the first phase after it, over one trust state.
class TrustChecks : public ::testing::Test {
 protected:
  TrustChecks() {
    auto store = std::make_shared<MemoryTrustStore>();
    TrustBook book;
    book.add_or_replace(TrustBookEntry{"Paired iPad", paired.fingerprint});
    EXPECT_TRUE(store->save(book).ok());
    trust = std::make_shared<SharedTrustState>(TrustState::open(store).value());
  }

  void open_offer() {
    trust->with([&](TrustState& state) { return state.open_offer(own.fingerprint, "PC", kNow); });
  }

  const LinkIdentity own = fresh_identity("PC").value();
  const LinkIdentity paired = fresh_identity("Paired iPad").value();
  const LinkIdentity stranger = fresh_identity("Other iPad").value();
  const Bytes binding = Bytes(32, 0xB1);
  std::shared_ptr<SharedTrustState> trust;
  std::shared_ptr<RecordingLinkPort> host = std::make_shared<RecordingLinkPort>();
};

TEST_F(TrustChecks, ThePinVerifierLetsThroughTheTrustedAndThoseACeremonyWaitsFor) {
  const PinVerifier verifier(trust, host);
  EXPECT_EQ(debug_text(verifier), "PinVerifier");
  EXPECT_TRUE(verifier.verify_client_certificate(ByteView(paired.certificate), kNow));
  EXPECT_FALSE(verifier.verify_client_certificate(ByteView(stranger.certificate), kNow));
  open_offer();
  EXPECT_TRUE(verifier.verify_client_certificate(ByteView(stranger.certificate), kNow));

  // Only the readable certificate's refusal is reported.
  EXPECT_FALSE(verifier.verify_client_certificate(std::nullopt, kNow));
  const Bytes garbage = {0x30, 0x03, 0x02, 0x01, 0x01};
  EXPECT_FALSE(verifier.verify_client_certificate(ByteView(garbage), kNow));
  const auto refused = host->refused();
  ASSERT_EQ(refused.size(), 1u);
  ASSERT_TRUE(refused[0].peer);
  EXPECT_EQ(refused[0].peer->fingerprint, stranger.fingerprint);
  EXPECT_EQ(refused[0].refusal, PairRefusal::UnknownPeer);
}

TEST_F(TrustChecks, TheFirstPhaseRefusesWithTheTextsTheHostLogs) {
  struct Case {
    const char* name;
    std::optional<Bytes> leaf;
    bool offer;
    const char* refusal;
  };
  // In order: the offer, once opened, stays open.
  const Case cases[] = {
      {"unknown iPad, no ceremony", stranger.certificate, false, "peer certificate not trusted"},
      {"no certificate", std::nullopt, true, "peer certificate unusable"},
      {"unreadable certificate", Bytes{0x30, 0x00}, true, "peer certificate unusable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.offer) {
      open_offer();
    }
    const auto result =
        pass_first_phase(*trust, {c.leaf, binding}, VersionRange{1, 7}, own.fingerprint, kNow);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.refusal);
  }
}

TEST_F(TrustChecks, TheFirstPhaseGivesTheSessionWhatTlsEstablished) {
  const auto trusted = pass_first_phase(*trust, {paired.certificate, binding}, VersionRange{2, 6},
                                        own.fingerprint, kNow);
  ASSERT_TRUE(trusted.ok()) << trusted.error();
  EXPECT_TRUE(trusted->config.trusted);
  EXPECT_EQ(trusted->config.versions, (VersionRange{2, 6}));
  EXPECT_EQ(trusted->config.channel_binding, binding);
  EXPECT_EQ(trusted->config.own_fingerprint, own.fingerprint);
  EXPECT_EQ(trusted->config.peer_fingerprint, paired.fingerprint);
  EXPECT_EQ(trusted->peer.fingerprint, paired.fingerprint);

  open_offer();
  // An export that failed leaves an empty binding, which later refuses every ceremony.
  const auto unknown = pass_first_phase(*trust, {stranger.certificate, std::nullopt},
                                        VersionRange{1, 7}, own.fingerprint, kNow);
  ASSERT_TRUE(unknown.ok()) << unknown.error();
  EXPECT_FALSE(unknown->config.trusted);
  EXPECT_EQ(unknown->config.channel_binding, Bytes{});
  EXPECT_EQ(unknown->peer.name, "Other iPad");
}

}  // namespace
}  // namespace tamrin::test
