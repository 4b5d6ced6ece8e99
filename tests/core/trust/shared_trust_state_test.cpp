/*
 * Races eight connections that all verify the same pairing code against one shared trust state.
 * Only one of them may pair. The test opens an offer through the shared state and rebuilds the
 * code's random part from the offer's code text. From that it derives the iPad proof with the
 * test's reference HKDF and HMAC. Every thread then calls verify_pairing with that valid proof for
 * a different fingerprint. Because the proofs are all correct, the offer alone decides the
 * outcome. The counts and the book size show that the offer is consumed by the first accepted
 * proof.
 */
#include "core/trust/shared_trust_state.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "core/pairing/pairing_time.hpp"
#include "core/trust/memory_trust_store.hpp"
#include "tests/support/reference_mac.hpp"
#include "tests/support/scripted_trust_store.hpp"

namespace tamrin {
namespace {

// Thirty-two symbols, so each one carries five bits, and its position in the string is its value.
constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// Many connections proving the right code at once: the first accepted proof consumes the offer,
// so exactly one iPad is paired and every other one finds no offer.
TEST(SharedTrustState, OneOfferPairsOneIpadWhenConnectionsRace) {
  auto opened = TrustState::open(std::make_shared<MemoryTrustStore>());
  ASSERT_TRUE(opened.ok());
  SharedTrustState shared(std::move(*opened));
  const std::uint64_t now = 10 * kSecond;
  const OfferOpened offer = shared.with(
      [&](TrustState& state) { return state.open_offer(fingerprint_of_byte(0xC0), "PC", now); });
  // Five symbols of five bits give 25 bits, shifted in from the most significant end. For example,
  // "0000A" gives 10, because 'A' sits at index 10.
  std::uint32_t code_random = 0;
  for (char c : offer.code_text.substr(0, 5))
    code_random = (code_random << 5) | static_cast<std::uint32_t>(kAlphabet.find(c));
  // The 25-bit value is split big-endian into four bytes, so 10 becomes {0, 0, 0, 10}.
  const std::array<std::uint8_t, 4> ikm{
      static_cast<std::uint8_t>(code_random >> 24), static_cast<std::uint8_t>(code_random >> 16),
      static_cast<std::uint8_t>(code_random >> 8), static_cast<std::uint8_t>(code_random)};
  // Every connection presents this same transcript and proof, so each proof would be accepted if
  // an offer were still open.
  const Bytes transcript(174, 0x33);
  const Reference32 proof =
      reference_hmac(reference_hkdf("lintra-pair-v1", ikm, "ipad-proof"), transcript);

  std::atomic<int> accepted{0};
  std::atomic<int> no_offer{0};
  std::vector<std::thread> connections;
  for (std::uint8_t ipad = 1; ipad <= 8; ++ipad) {
    // ipad is captured by value so each thread keeps its own fingerprint while the loop moves on.
    connections.emplace_back([&, ipad] {
      // The whole verification runs inside one with() call. The single-pairing result depends on
      // one verification finishing before the next one sees the offer.
      const PairVerdict verdict = shared.with([&](TrustState& state) {
        return state.verify_pairing(fingerprint_of_byte(ipad), "iPad", PairMethod::Code, transcript,
                                    proof, now);
      });
      if (verdict.outcome.is_accepted())
        ++accepted;
      else if (verdict.outcome == PairOutcome::no_offer())
        ++no_offer;
    });
  }
  for (std::thread& connection : connections)
    connection.join();
  // The two counts add up to all eight connections, so no connection got any third outcome.
  EXPECT_EQ(accepted.load(), 1);
  EXPECT_EQ(no_offer.load(), 7);
  // Only the one accepted iPad entered the book.
  EXPECT_EQ(shared.with([](TrustState& state) { return state.book().entries().size(); }), 1u);
}

}  // namespace
}  // namespace tamrin
