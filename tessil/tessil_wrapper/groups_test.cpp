/*
 * Runs the client's exchanges against server models built from the agreement and KEM objects, and
 * compares the secrets of both ends. The helpers take a client share and return what a server
 * would send and derive; the hybrid helper builds on the X25519 one. Other tests feed malformed,
 * foreign or low-order shares and expect `InvalidKeyShare`. The last test reads a record of
 * released memory blocks to see that secrets are wiped. Since completing consumes an exchange, a
 * test starts a new one for each attempt.
 */
#include "tessil_wrapper/groups.hpp"

#include <gtest/gtest.h>

#include "tessil/test/alloc_hook.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/vectors.hpp"
#include "tessil/test/wycheproof.hpp"
#include "tessil_wrapper/agreement.hpp"
#include "tessil_wrapper/kem.hpp"

namespace tessil_wrapper::groups {
namespace {

using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::to_hex;

using WrapperGroups = tessil_test::CleanErrorQueue;

// Copies the bytes, so that a share or secret can still be compared after the object that lent the
// span is gone.
Bytes bytes_of(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }

// The server side of an X25519 exchange: its public key and the secret it agrees with the
// client's share.
struct X25519Server {
  Bytes share;
  Bytes secret;
};

// Unwraps each step with `value()`, so a malformed client share throws and fails the test at once.
X25519Server x25519_server(std::span<const uint8_t> client_share) {
  auto key = agreement::PrivateKey::generate(agreement::X25519).value();
  auto pub = key.compute_public_key().value();
  auto peer = agreement::ParsedPublicKey::parse({&agreement::X25519, client_share}).value();
  auto secret = agreement::agree(key.key(), peer.key()).value();
  return {bytes_of(pub.as_ref()), bytes_of(secret.as_ref())};
}

// The server side of an X25519MLKEM768 exchange, built from the same objects: encapsulation to
// the client's ML-KEM key, then X25519; the share and secret are post-quantum first.
struct HybridServer {
  Bytes share;
  Bytes secret;
  Bytes mlkem_secret;
};

HybridServer hybrid_server(std::span<const uint8_t> client_share) {
  // 1184 bytes of encapsulation key and 32 of X25519 key. A mismatch is recorded without stopping,
  // as an ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(client_share.size(), 1216u);
  auto ek = kem::EncapsulationKey::new_(kem::ML_KEM_768, client_share.first(1184)).value();
  auto [ciphertext, kem_secret] = ek.encapsulate().value();
  const X25519Server classical = x25519_server(client_share.subspan(1184));
  HybridServer out;
  out.share = bytes_of(ciphertext.as_ref());
  out.share.insert(out.share.end(), classical.share.begin(), classical.share.end());
  out.mlkem_secret = bytes_of(kem_secret.as_ref());
  // The KEM secret is also kept on its own, so that a test can check which half of the joined
  // secret comes first.
  out.secret = out.mlkem_secret;
  out.secret.insert(out.secret.end(), classical.secret.begin(), classical.secret.end());
  return out;
}

Error::Kind failure_of(const SupportedKxGroup& group, const Bytes& peer_share) {
  auto exchange = group.start().value();
  auto result = std::move(*exchange).complete(peer_share);
  EXPECT_FALSE(result.has_value());
  // An unexpected success returns `General`, which also fails a caller's comparison with
  // `InvalidKeyShare`.
  return result ? Error::Kind::General : result.error().kind;
}

TEST_F(WrapperGroups, GroupTable) {
  struct Case {
    const SupportedKxGroup* group;
    uint16_t code;
    bool tls12;
    bool fips;
  };
  // The codes are written as numbers and not as enumerators, so a changed enumerator value would
  // be noticed. The hybrid is not FIPS because its X25519 half is not, although ML-KEM alone is.
  const Case cases[] = {
      {&X25519(), 0x001d, true, false},
      {&SECP256R1(), 0x0017, true, true},
      {&SECP384R1(), 0x0018, true, true},
      {&MLKEM768(), 0x0201, false, true},
      {&X25519MLKEM768(), 0x11ec, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<uint16_t>(c.group->name()), c.code);
    EXPECT_TRUE(c.group->usable_for_version(ProtocolVersion::TLSv1_3)) << c.code;
    EXPECT_EQ(c.group->usable_for_version(ProtocolVersion::TLSv1_2), c.tls12) << c.code;
    EXPECT_EQ(c.group->fips(), c.fips) << c.code;
  }
}

TEST_F(WrapperGroups, X25519Exchange) {
  auto exchange = X25519().start().value();
  EXPECT_EQ(exchange->group(), NamedGroup::X25519);
  // Taken as a copy before `complete` uses the exchange up.
  const Bytes share = bytes_of(exchange->pub_key());
  ASSERT_EQ(share.size(), 32u);
  EXPECT_FALSE(exchange->hybrid_component().has_value());
  const X25519Server server = x25519_server(share);
  auto secret = std::move(*exchange).complete(server.share).value();
  EXPECT_EQ(to_hex(bytes_of(secret.secret_bytes())), to_hex(server.secret));
}

TEST_F(WrapperGroups, RefusedShares) {
  // A well-formed 32-byte key from which the bad X25519 cases are derived, so each differs from a
  // valid share in its form alone.
  const Bytes good = x25519_server(bytes_of(X25519().start().value()->pub_key())).share;
  // These 12 bytes and the 32-byte key make a 44-byte document that wraps a valid key, so the
  // refusal is due to the encoding and not to the key.
  Bytes spki = from_hex("302a300506032b656e032100");
  spki.insert(spki.end(), good.begin(), good.end());
  // The sizes sit right beside the valid ones: 31 and 33 around 32, 1087 below 1088, and 1119 and
  // 1121 around 1120. The compressed points and the P-256 document are stopped by their first
  // byte, which is not 0x04, so the truncated P-384 value needs no valid remainder.
  const struct {
    const char* what;
    const SupportedKxGroup* group;
    Bytes share;
  } cases[] = {
      {"X25519, 31 bytes", &X25519(), Bytes(good.begin(), good.end() - 1)},
      {"X25519, 33 bytes", &X25519(), [&] { Bytes b = good; b.push_back(0); return b; }()},
      {"X25519, a valid SPKI", &X25519(), spki},
      {"X25519, empty", &X25519(), {}},
      {"P-256, empty", &SECP256R1(), {}},
      {"P-256, compressed point", &SECP256R1(),
       from_hex("036b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296")},
      {"P-256, an SPKI", &SECP256R1(),
       from_hex("3039301306072a8648ce3d020106082a8648ce3d030107032200036b17d1f2e12c4247f8bce6e563"
                "a440f277037d812deb33a0f4a13945d898c296")},
      {"P-384, compressed point", &SECP384R1(), from_hex("02aa87ca22be8b0537")},
      {"MLKEM768, short ciphertext", &MLKEM768(), Bytes(1087, 1)},
      {"hybrid, 1119 bytes", &X25519MLKEM768(), Bytes(1119, 1)},
      {"hybrid, 1121 bytes", &X25519MLKEM768(), Bytes(1121, 1)},
  };
  for (const auto& c : cases) {
    auto exchange = c.group->start().value();
    auto result = std::move(*exchange).complete(c.share);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().kind, Error::Kind::InvalidKeyShare) << c.what;
  }
}

TEST_F(WrapperGroups, EcGroupExchanges) {
  // An uncompressed point is the byte 0x04 and two coordinates: 1 + 2 * 32 = 65 for P-256 and 1 +
  // 2 * 48 = 97 for P-384.
  const struct {
    const SupportedKxGroup* group;
    const agreement::Algorithm* algorithm;
    size_t share_len;
  } cases[] = {
      {&SECP256R1(), &agreement::ECDH_P256, 65},
      {&SECP384R1(), &agreement::ECDH_P384, 97},
  };
  for (const auto& c : cases) {
    auto exchange = c.group->start().value();
    const Bytes share = bytes_of(exchange->pub_key());
    ASSERT_EQ(share.size(), c.share_len);
    EXPECT_EQ(share[0], 0x04);
    auto server = agreement::PrivateKey::generate(*c.algorithm).value();
    auto server_pub = server.compute_public_key().value();
    auto client = agreement::ParsedPublicKey::parse({c.algorithm, share}).value();
    // The server agrees its own private key with the client's share; the exchange below does the
    // reverse and must reach the same secret.
    auto expected = agreement::agree(server.key(), client.key()).value();
    auto secret = std::move(*exchange).complete(server_pub.as_ref()).value();
    EXPECT_EQ(to_hex(bytes_of(secret.secret_bytes())), to_hex(bytes_of(expected.as_ref())));
    // A P-384 share offered to the P-256 group (and the reverse) is refused.
    auto other = (c.group == &SECP256R1() ? SECP384R1() : SECP256R1()).start().value();
    // The share begins with 0x04 and so passes the form check; the refusal has to come from
    // parsing or from the algorithm comparison.
    auto refused = std::move(*other).complete(server_pub.as_ref());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, Error::Kind::InvalidKeyShare);
  }
}

// The low-order points give an all-zero X25519 result, which the key type refuses: the group
// reports an invalid key share.
TEST_F(WrapperGroups, X25519LowOrderPeerIsInvalidKeyShare) {
  const auto doc = tessil_test::read_wycheproof("x25519_test.json");
  size_t seen = 0;
  for (const auto& group : doc["testGroups"]) {
    for (const auto& t : group["tests"]) {
      const auto flags = t["flags"].get<std::vector<std::string>>();
      // Vectors without the flag are skipped, as they are not expected to give an all-zero secret.
      if (std::find(flags.begin(), flags.end(), "ZeroSharedSecret") == flags.end()) continue;
      EXPECT_EQ(failure_of(X25519(), from_hex(t["public"])), Error::Kind::InvalidKeyShare)
          << t["tcId"];
      seen++;
    }
  }
  // Pins the number of vectors tried. Without it, a renamed flag or an empty file would let the
  // test pass with nothing checked.
  EXPECT_EQ(seen, 31u);
}

// The client road (start, share, complete with the server's ciphertext) against the server
// road (encapsulation to the raw key), 1,000 times.
TEST_F(WrapperGroups, MlKem768ClientAgainstServer) {
  for (int i = 0; i < 1000; i++) {
    auto exchange = MLKEM768().start().value();
    ASSERT_EQ(exchange->pub_key().size(), 1184u);
    // Built from the raw share bytes alone, as a server would receive them, so this also checks
    // the encoding the client sends.
    auto ek = kem::EncapsulationKey::new_(kem::ML_KEM_768, exchange->pub_key()).value();
    auto [ciphertext, server_secret] = ek.encapsulate().value();
    ASSERT_EQ(ciphertext.as_ref().size(), 1088u);
    // The ciphertext owns its bytes, while `complete` reads them through a borrowed view; it
    // therefore has to stay alive during the call below.
    ASSERT_TRUE(ciphertext.is_owned());
    auto secret = std::move(*exchange).complete(ciphertext.as_ref()).value();
    ASSERT_EQ(to_hex(bytes_of(secret.secret_bytes())), to_hex(bytes_of(server_secret.as_ref())))
        << i;
  }
}

TEST_F(WrapperGroups, HybridExchange) {
  auto exchange = X25519MLKEM768().start().value();
  const Bytes share = bytes_of(exchange->pub_key());
  ASSERT_EQ(share.size(), 1216u);
  // The share begins with the encapsulation key: a ciphertext to it decapsulates through the
  // exchange, as the full server model below shows.
  const HybridServer server = hybrid_server(share);
  // 1088 bytes of ciphertext and 32 of X25519 key.
  ASSERT_EQ(server.share.size(), 1120u);
  auto secret = std::move(*exchange).complete(server.share).value();
  ASSERT_EQ(secret.secret_bytes().size(), 64u);
  EXPECT_EQ(to_hex(bytes_of(secret.secret_bytes())), to_hex(server.secret));
  // The comparison above covers the whole secret; this one pins the order, with the ML-KEM half in
  // the first 32 bytes.
  EXPECT_EQ(to_hex(bytes_of(secret.secret_bytes().first(32))), to_hex(server.mlkem_secret));
}

TEST_F(WrapperGroups, HybridWithWrongKemPartFails) {
  auto exchange = X25519MLKEM768().start().value();
  HybridServer server = hybrid_server(exchange->pub_key());
  // A ciphertext to another key decapsulates (implicit rejection) to another secret.
  auto other = kem::DecapsulationKey::generate(kem::ML_KEM_768).value();
  auto [ciphertext, other_secret] = other.encapsulation_key().encapsulate().value();
  // Replaces the first 1088 bytes of the share and leaves the last 32, the X25519 key, as they
  // were.
  std::copy(ciphertext.as_ref().begin(), ciphertext.as_ref().end(), server.share.begin());
  // Completion must still succeed, as `value()` would throw otherwise. The wrong KEM part shows
  // just in the differing secret.
  auto secret = std::move(*exchange).complete(server.share).value();
  EXPECT_NE(to_hex(bytes_of(secret.secret_bytes())), to_hex(server.secret));
  // A bad X25519 part (a low-order point) fails the whole exchange.
  auto second = X25519MLKEM768().start().value();
  HybridServer bad = hybrid_server(second->pub_key());
  // Zeroes the X25519 half and keeps the ciphertext valid, so the failure can come from the
  // classical part alone.
  std::fill(bad.share.end() - 32, bad.share.end(), 0);
  auto result = std::move(*second).complete(bad.share);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, Error::Kind::InvalidKeyShare);
}

TEST_F(WrapperGroups, HybridComponentCompletesClassicalAlone) {
  auto exchange = X25519MLKEM768().start().value();
  const Bytes share = bytes_of(exchange->pub_key());
  const auto component = exchange->hybrid_component();
  ASSERT_TRUE(component.has_value());
  EXPECT_EQ(component->first, NamedGroup::X25519);
  // The component must be the tail of the hybrid share: bytes 1184 to 1215, the same key and not a
  // fresh one.
  EXPECT_EQ(to_hex(bytes_of(component->second)), to_hex(Bytes(share.end() - 32, share.end())));
  // `component->second` views memory of the exchange, so it is used here, before the exchange is
  // consumed.
  const X25519Server server = x25519_server(component->second);
  // The server's share is now a bare 32-byte X25519 key and the secret has 32 bytes, without an
  // ML-KEM half.
  auto secret = std::move(*exchange).complete_hybrid_component(server.share).value();
  EXPECT_EQ(to_hex(bytes_of(secret.secret_bytes())), to_hex(server.secret));

  // An exchange that is not a hybrid refuses it.
  auto plain = X25519().start().value();
  // The share is well formed for X25519, so the refusal comes from the base class's default and
  // not from a length check.
  auto refused = std::move(*plain).complete_hybrid_component(server.share);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Error::Kind::InvalidKeyShare);
}

// Every secret block goes back to the allocator wiped: the shared secrets, the KEM's secret and
// its owned ciphertext.
TEST_F(WrapperGroups, SecretsAreWipedWhenReleased) {
  // A reference to a record that later releases overwrite. The checks must directly follow the
  // release they mean, since another recorded release in between would replace it.
  const auto& release = tessil_test::last_sized_release();
  auto exchange = X25519MLKEM768().start().value();
  const HybridServer server = hybrid_server(exchange->pub_key());
  {
    // The inner block ends the secret's life, which makes its buffer the latest release when the
    // checks run.
    auto secret = std::move(*exchange).complete(server.share).value();
  }
  // The 64 bytes of the joined secret plus 8 that the allocation adds. Seeing this size shows that
  // the record is about the joined secret and not a 32-byte half.
  EXPECT_EQ(release.size, 64u + 8u);
  EXPECT_TRUE(release.all_zero);
  auto dk = kem::DecapsulationKey::generate(kem::ML_KEM_768).value();
  {
    auto [ciphertext, secret] = dk.encapsulation_key().encapsulate().value();
    // Moving the ciphertext hands its buffer to the call, so its release is recorded while both
    // 32-byte secrets are still alive.
    auto again = dk.decapsulate(std::move(ciphertext)).value();
    // The owned ciphertext went with the call.
    EXPECT_EQ(release.size, 1088u + 8u);
    EXPECT_TRUE(release.all_zero);
  }
  // Leaving the block destroyed `again` first and then the encapsulation's pair, so the record has
  // moved on from the ciphertext. The size is not checked here, just the wiping.
  EXPECT_TRUE(release.all_zero);
}

}  // namespace
}  // namespace tessil_wrapper::groups
