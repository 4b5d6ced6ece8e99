/*
 * Runs authentication sessions against each other through the test peers. Each side sends a hello,
 * and the connector, once it has the iPad's hello, signs a proof over its transcript. After the
 * introduction every message travels as a sealed record, and a verdict is a sealed verdict
 * message. receive returns the outputs the caller must act on; a failure comes back as failed(...)
 * and ends the session. The cases cover the verdict rules, tag and sequence checks on records,
 * each introduction fault, failed signing, and when sealing is allowed.
 */
#include "core/usb/auth/usb_auth_session.hpp"

#include <gtest/gtest.h>

#include <string>

#include <functional>

#include "core/usb/auth/auth_transcript.hpp"
#include "tests/support/usb_auth_peers.hpp"

namespace tamrin {
namespace {

using Outputs = std::vector<UsbAuthOutput>;

// The single output that a record carrying this payload, or this verdict, should give.
Outputs data(Bytes payload) {
  return {{UsbAuthOutput::Data{std::move(payload)}}};
}
Outputs verdict(std::uint8_t value) {
  return {{UsbAuthOutput::VerdictReceived{value}}};
}

// Unlike the 'L', 'U' magic of authentication messages it begins 'L', 'N', and it is handed on as
// plain data.
const Bytes kFrame = {'L', 'N', 'T', 'C', 1, 2, 3};

TEST(UsbAuthSession, BothEndsProveThemselvesExchangeVerdictsAndCarryData) {
  // The link starts already past the introduction on both ends, as the next two lines check.
  AuthenticatedLink link;
  EXPECT_TRUE(link.connector.authenticated());
  EXPECT_TRUE(link.ipad.authenticated());

  // The connector does not know the iPad yet; the iPad knows the connector.
  const auto not_paired = link.connector.send_verdict(1);
  ASSERT_TRUE(not_paired);
  EXPECT_EQ(link.ipad.receive(*not_paired, link.ipad_peer.signer()), verdict(1));
  const auto paired_here = link.ipad.send_verdict(0);
  ASSERT_TRUE(paired_here);
  EXPECT_EQ(link.connector.receive(*paired_here, link.connector_peer.signer()), verdict(0));

  // The user pairs the iPad over the cable, and the connector raises its verdict.
  const auto upgraded = link.connector.send_verdict(0);
  ASSERT_TRUE(upgraded);
  EXPECT_EQ(link.ipad.receive(*upgraded, link.ipad_peer.signer()), verdict(0));
  // Each session keeps the latest verdict it sent or received, here the raised 0.
  EXPECT_EQ(link.connector.verdict_sent(), 0);
  EXPECT_EQ(link.ipad.verdict_received(), 0);

  // Alternating three times moves each direction's sequence forward one record at a time, in both
  // directions.
  for (int i = 0; i < 3; ++i) {
    const auto from_ipad = link.ipad.seal(kFrame);
    ASSERT_TRUE(from_ipad);
    EXPECT_EQ(link.connector.receive(*from_ipad, link.connector_peer.signer()), data(kFrame));
    const auto from_connector = link.connector.seal(Bytes{0x10, 0x20});
    ASSERT_TRUE(from_connector);
    EXPECT_EQ(link.ipad.receive(*from_connector, link.ipad_peer.signer()), data({0x10, 0x20}));
  }
}

TEST(UsbAuthSession, VerdictsMayOnlyBeGivenOnceOrRaisedToPaired) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> verdicts;
    Outputs last;
  } cases[] = {
      {"0", {0}, verdict(0)},
      {"1 then 0", {1, 0}, verdict(0)},
      {"0 then 1", {0, 1}, failed(AuthFailure::OutOfOrder)},
      {"1 twice", {1, 1}, failed(AuthFailure::OutOfOrder)},
      {"0 twice", {0, 0}, failed(AuthFailure::OutOfOrder)},
  };
  // Each case gets a fresh link, so a verdict from an earlier case cannot count against it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AuthenticatedLink link;
    Outputs last;
    for (const std::uint8_t value : c.verdicts) {
      // The sending side refuses these itself, so the records are sealed by hand.
      const auto record = link.ipad.seal(Bytes{'L', 'U', 2, 3, value});
      ASSERT_TRUE(record);
      last = link.connector.receive(*record, link.connector_peer.signer());
    }
    EXPECT_EQ(last, c.last);
  }

  AuthenticatedLink link;
  // 2 is no verdict. Refusing it leaves the slot unused, so 1 is still taken on the next line.
  EXPECT_FALSE(link.connector.send_verdict(2));
  EXPECT_TRUE(link.connector.send_verdict(1));
  // After 1 only 0 may follow, and after 0 nothing at all.
  EXPECT_FALSE(link.connector.send_verdict(1));
  EXPECT_TRUE(link.connector.send_verdict(0));
  EXPECT_FALSE(link.connector.send_verdict(1));
  EXPECT_FALSE(link.connector.send_verdict(0));
  EXPECT_EQ(link.connector.verdict_sent(), 0);
}

TEST(UsbAuthSession, RefusesAnyRecordWithAFlippedBit) {
  // 4 sequence bytes, 7 payload bytes and 16 tag bytes give 216 bits. Each bit gets a fresh link
  // because the first failure ends the session.
  for (std::size_t bit = 0; bit < (4 + kFrame.size() + 16) * 8; ++bit) {
    AuthenticatedLink link;
    Bytes flipped = *link.ipad.seal(kFrame);
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_EQ(link.connector.receive(flipped, link.connector_peer.signer()),
              failed(AuthFailure::BadTag))
        << bit;
  }
}

TEST(UsbAuthSession, TakesRecordsOnlyOnceAndInOrder) {
  const struct {
    const char* what;
    // Indexes into three records the iPad sealed one after the other.
    std::vector<std::size_t> delivered;
    Outputs last;
  } cases[] = {
      {"in order", {0, 1, 2}, data(kFrame)},
      {"replayed", {0, 0}, failed(AuthFailure::Sequence)},
      {"replayed later", {0, 1, 0}, failed(AuthFailure::Sequence)},
      {"reordered", {1}, failed(AuthFailure::Sequence)},
      {"one dropped", {0, 2}, failed(AuthFailure::Sequence)},
  };
  // In "reordered" the second record arrives first, so sequence 1 comes where 0 is due. "One
  // dropped" skips sequence 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AuthenticatedLink link;
    const Bytes records[] = {*link.ipad.seal(kFrame), *link.ipad.seal(kFrame),
                             *link.ipad.seal(kFrame)};
    Outputs last;
    for (const std::size_t i : c.delivered)
      last = link.connector.receive(records[i], link.connector_peer.signer());
    EXPECT_EQ(last, c.last);
  }
}

TEST(UsbAuthSession, RefusesRecordsThatAreNotTheIpadsToSend) {
  const struct {
    const char* what;
    // The record the connector receives, made on an authenticated link.
    std::function<Bytes(AuthenticatedLink&)> record;
    AuthFailure failure;
  } cases[] = {
      // The directions have their own keys: a record we sealed does not open on our side.
      {"our own record reflected", [](AuthenticatedLink& l) { return *l.connector.seal(kFrame); },
       AuthFailure::BadTag},
      {"shorter than 21 bytes",
       [](AuthenticatedLink& l) {
         const Bytes record = *l.ipad.seal(kFrame);
         // 20 bytes is one less than the smallest record.
         return Bytes(record.begin(), record.begin() + 20);
       },
       AuthFailure::BadTag},
      {"an unsealed verdict",
       [](AuthenticatedLink&) { return encode_auth_message(AuthVerdict{0}); }, AuthFailure::BadTag},
      {"a sealed hello", [](AuthenticatedLink& l) { return *l.ipad.seal(l.ipad.hello()); },
       AuthFailure::OutOfOrder},
      {"a sealed authentication message that does not decode",
       [](AuthenticatedLink& l) {
         // Type 9 has no meaning, yet the record carrying it opens fine.
         return *l.ipad.seal(Bytes{'L', 'U', 2, 9});
       },
       AuthFailure::OutOfOrder},
  };
  // Past the introduction every input is opened as a record first, so anything without the right
  // tag is BadTag. A record that opens but holds a hello, or an 'L', 'U' message that does not
  // decode, is OutOfOrder.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AuthenticatedLink link;
    const Bytes record = c.record(link);
    EXPECT_EQ(link.connector.receive(record, link.connector_peer.signer()), failed(c.failure));
    // failure() keeps the reason after the output has been read.
    EXPECT_EQ(link.connector.failure(), c.failure);
  }
}

// A connector session and what a peer sends it, for the faults of the introduction.
struct Introduction {
  AuthPeer ipad_peer = AuthPeer::make("Vellamo iPad");
  AuthPeer connector_peer = AuthPeer::make("Desk PC");
  // The second argument to start sets the nonce, as the "our nonce echoed" case shows by reusing
  // 0x22 for another iPad session.
  UsbAuthSession ipad = ipad_peer.start(UsbAuthRole::IPad, 0x11);
  UsbAuthSession connector = connector_peer.start(UsbAuthRole::Connector, 0x22);

  Outputs to_connector(ByteView bytes) { return connector.receive(bytes, connector_peer.signer()); }
  // Turns an encoded hello back into fields to change and re-encode; the bytes must decode as a
  // hello.
  AuthHello decoded(const Bytes& hello) { return std::get<AuthHello>(*decode_auth_message(hello)); }
};

TEST(UsbAuthSession, FailsTheIntroductionOnEachFault) {
  const struct {
    const char* what;
    // The steps up to the fault; returns what the connector's last step gave.
    std::function<Outputs(Introduction&)> steps;
    AuthFailure failure;
  } cases[] = {
      {"our own hello echoed", [](Introduction& i) { return i.to_connector(i.connector.hello()); },
       AuthFailure::Reflected},
      {"our nonce echoed",
       [](Introduction& i) {
         // Another iPad session started with 0x22 carries the connector's own nonce.
         return i.to_connector(i.ipad_peer.start(UsbAuthRole::IPad, 0x22).hello());
       },
       AuthFailure::Reflected},
      {"our fingerprint echoed",
       [](Introduction& i) {
         // The connector's own peer in the iPad role: the same fingerprint but another nonce.
         return i.to_connector(i.connector_peer.start(UsbAuthRole::IPad, 0x33).hello());
       },
       AuthFailure::Reflected},
      {"our agreement key echoed",
       [](Introduction& i) {
         AuthHello hello = i.decoded(i.ipad.hello());
         // Only the agreement key comes from the connector's hello; every other field is the
         // iPad's.
         hello.agreement_key = i.decoded(i.connector.hello()).agreement_key;
         return i.to_connector(encode_auth_message(hello));
       },
       AuthFailure::Reflected},
      {"a second hello",
       [](Introduction& i) {
         (void)sent(i.to_connector(i.ipad.hello()));
         // The first hello was accepted, so a second one is out of order.
         return i.to_connector(i.ipad.hello());
       },
       AuthFailure::OutOfOrder},
      {"a proof before the hello",
       [](Introduction& i) {
         // The iPad answers the connector's hello with its proof, which then reaches a connector
         // that has not had the iPad's hello.
         const Bytes proof = sent(i.ipad.receive(i.connector.hello(), i.ipad_peer.signer()));
         return i.to_connector(proof);
       },
       AuthFailure::OutOfOrder},
      {"a verdict before the proof",
       [](Introduction& i) {
         (void)sent(i.to_connector(i.ipad.hello()));
         // An unsealed verdict after the hello, before any proof.
         return i.to_connector(encode_auth_message(AuthVerdict{0}));
       },
       AuthFailure::OutOfOrder},
      {"link data first", [](Introduction& i) { return i.to_connector(kFrame); },
       AuthFailure::InputBeforeProof},
      {"link data before the proof",
       [](Introduction& i) {
         (void)sent(i.to_connector(i.ipad.hello()));
         // Link data, like the half magic 'L' in the next case, counts as input before the proof
         // rather than as a malformed message.
         return i.to_connector(kFrame);
       },
       AuthFailure::InputBeforeProof},
      {"half a magic", [](Introduction& i) { return i.to_connector(Bytes{'L'}); },
       AuthFailure::InputBeforeProof},
      {"a hello of 199 bytes",
       [](Introduction& i) {
         // A 64-byte name fills the 198-byte limit, and the extra byte makes 199.
         AuthHello hello = i.decoded(i.ipad.hello());
         hello.name = std::string(64, 'n');
         Bytes bytes = encode_auth_message(hello);
         bytes.push_back('n');
         return i.to_connector(bytes);
       },
       AuthFailure::Malformed},
      {"an unknown message type",
       [](Introduction& i) {
         // Before the proof, a type that does not decode is Malformed; sealed after authentication
         // it is OutOfOrder instead.
         return i.to_connector(Bytes{'L', 'U', 2, 9});
       },
       AuthFailure::Malformed},
      {"a proof whose key is not the introduced one, validly signed",
       [](Introduction& i) {
         // Someone else claims the iPad's fingerprint and signs with its own key.
         const AuthPeer other = AuthPeer::make("Vellamo iPad");
         // The claimed hello is the real iPad's, fingerprint included.
         AuthHello claimed = i.decoded(i.ipad.hello());
         (void)sent(i.to_connector(encode_auth_message(claimed)));
         const Bytes transcript =
             transcript_bytes({UsbAuthRole::IPad, claimed, i.decoded(i.connector.hello())});
         const Bytes signature = *sign(other.key, transcript);
         // The signature is valid for the other key, so the failure can only come from that key
         // not matching the identity the hello announced.
         EXPECT_TRUE(verify(other.public_key, transcript, signature));
         return i.to_connector(encode_auth_message(AuthProof{other.public_key, signature}));
       },
       AuthFailure::KeyMismatch},
      {"a proof signed over another transcript",
       [](Introduction& i) {
         AuthHello hello = i.decoded(i.ipad.hello());
         (void)sent(i.to_connector(i.ipad.hello()));
         // The hello already sent keeps the real name, while the signed transcript carries
         // another. The signature therefore fails even though key and signer are the real iPad's.
         hello.name = "Someone else";
         const Bytes transcript =
             transcript_bytes({UsbAuthRole::IPad, hello, i.decoded(i.connector.hello())});
         return i.to_connector(encode_auth_message(
             AuthProof{i.ipad_peer.public_key, *sign(i.ipad_peer.key, transcript)}));
       },
       AuthFailure::BadSignature},
      {"a proof meant for another connector session",
       [](Introduction& i) {
         (void)sent(i.to_connector(i.ipad.hello()));
         UsbAuthSession elsewhere = i.connector_peer.start(UsbAuthRole::Connector, 0x44);
         // The iPad signs over the other session's hello, so the nonce that this connector put in
         // its own hello is not what was signed.
         return i.to_connector(sent(i.ipad.receive(elsewhere.hello(), i.ipad_peer.signer())));
       },
       AuthFailure::BadSignature},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Introduction intro;
    // Each case runs on a fresh introduction, and the connector's last output must be exactly that
    // failure.
    EXPECT_EQ(c.steps(intro), failed(c.failure));
    // A failed session ignores everything after.
    EXPECT_EQ(intro.to_connector(intro.ipad.hello()), Outputs{});
    EXPECT_FALSE(intro.connector.authenticated());
  }
}

TEST(UsbAuthSession, FailsWhenOurOwnProofCannotBeSigned) {
  const struct {
    const char* what;
    AuthSigner signer;
  } cases[] = {
      {"signing fails", [](ByteView) { return std::optional<Bytes>(); }},
      {"no signer", AuthSigner()},
      {"7-byte signature", [](ByteView) { return std::optional<Bytes>(Bytes(7, 0x30)); }},
      {"73-byte signature", [](ByteView) { return std::optional<Bytes>(Bytes(73, 0x30)); }},
  };
  // The connector signs its proof when the iPad's hello arrives. Failed signing, no signer, or a
  // signature of 7 or 73 bytes, which the proof decoder also refuses, all end as SigningFailed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Introduction intro;
    EXPECT_EQ(intro.connector.receive(intro.ipad.hello(), c.signer),
              failed(AuthFailure::SigningFailed));
  }
}

TEST(UsbAuthSession, SealsNothingBeforeAuthenticationOrAfterAFailure) {
  Introduction intro;
  EXPECT_FALSE(intro.connector.seal(kFrame));
  EXPECT_FALSE(intro.connector.send_verdict(0));
  (void)sent(intro.to_connector(intro.ipad.hello()));
  // Halfway through the introduction, after the iPad's hello, sealing is still refused.
  EXPECT_FALSE(intro.connector.seal(kFrame));

  AuthenticatedLink link;
  // An empty payload is never sealed, just as a record without a payload never opens.
  EXPECT_FALSE(link.connector.seal({}));
  ASSERT_TRUE(link.connector.seal(kFrame));
  // Raw bytes past the introduction fail the tag check and end the session, so nothing can be
  // sealed afterwards.
  EXPECT_EQ(link.connector.receive(kFrame, link.connector_peer.signer()),
            failed(AuthFailure::BadTag));
  EXPECT_FALSE(link.connector.seal(kFrame));
  EXPECT_FALSE(link.connector.send_verdict(0));
}

}  // namespace
}  // namespace tamrin
