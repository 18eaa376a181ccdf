/*
 * Checks X25519 and ECDH key agreement against fixed tables, Wycheproof vectors and
 * python3-cryptography. Peer bytes go through ParsedPublicKey::parse, and the key that comes out
 * goes with a private key into agree; agree_with bundles that path for X25519, while the EC tests
 * call the two steps themselves. Private keys are either generated or built from vector bytes
 * wrapped in DER. A thread-local flag makes the derivation yield no bytes; the last test sets it
 * and has to clear it before an assertion that can return early.
 */
#include "tessil_wrapper/agreement.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/ec/ec.hpp"
#include "tessil/crypto/core/ec/ec_key.hpp"
#include "tessil/crypto/core/evp/evp.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/vectors.hpp"
#include "tessil/test/wycheproof.hpp"
#include "tessil_wrapper/ec.hpp"
#include "tessil_wrapper/groups.hpp"

namespace tessil_wrapper::agreement {

namespace {
// When set, the derivation in `agree` reports success with no bytes.
thread_local bool derive_gives_nothing = false;
}  // namespace

// Stands in front of EVP_PKEY_derive with the same arguments and result. With the flag set it
// returns 1 but a length of 0 and leaves `out` untouched, so the caller has to look at the length
// as well as the return value.
int derive_for_testing(tessil::EVP_PKEY_CTX* ctx, uint8_t* out, size_t* out_len) {
  if (derive_gives_nothing) {
    *out_len = 0;
    return 1;
  }
  return tessil::EVP_PKEY_derive(ctx, out, out_len);
}

namespace {

using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::to_hex;

using WrapperAgreement = tessil_test::CleanErrorQueue;

// An X25519 private key object from its 32 raw bytes, through a PKCS#8 document.
ManagedPointer x25519_private(const Bytes& raw) {
  // The DER lengths in this prefix are fixed, so `raw` must be exactly 32 bytes: 16 + 32 gives 48,
  // and the outer length 0x2e (46) counts all but its own two-byte header.
  Bytes der = from_hex("302e020100300506032b656e04220420");
  der.insert(der.end(), raw.begin(), raw.end());
  tessil::CBS cbs;
  tessil::CBS_init(&cbs, der.data(), der.size());
  tessil::EVP_PKEY* key = tessil::EVP_parse_private_key(&cbs);
  // EXPECT rather than ASSERT, because ASSERT can be used only in a function returning void; a
  // failed parse is recorded and the null pointer is still wrapped.
  EXPECT_NE(key, nullptr);
  return ManagedPointer(key);
}

// The X25519 SubjectPublicKeyInfo of raw public bytes.
Bytes x25519_spki(const Bytes& raw) {
  // Fixed lengths again: 12 prefix bytes and 32 raw ones make 44, of which the outer 0x2a counts
  // 42. A `raw` of another size gives a document whose lengths do not match its contents.
  Bytes der = from_hex("302a300506032b656e032100");
  der.insert(der.end(), raw.begin(), raw.end());
  return der;
}

// Parses the peer as X25519 and copies the secret out. A refused peer and a failed agreement both
// come back as nullopt, so tests that care about the parse error call ParsedPublicKey::parse
// directly.
std::optional<Bytes> agree_with(const ManagedPointer& own, const Bytes& peer_bytes) {
  auto peer = ParsedPublicKey::parse({&X25519, peer_bytes});
  if (!peer) return std::nullopt;
  auto secret = agree(own, peer->key());
  if (!secret) return std::nullopt;
  return Bytes(secret->as_ref().begin(), secret->as_ref().end());
}

TEST_F(WrapperAgreement, AlgorithmTable) {
  struct Case {
    const Algorithm* algorithm;
    uint8_t id;
    int nid;
    size_t public_key_len;
  };
  // Identifiers and nids are written as plain numbers so that renumbering either one fails here.
  // The EC lengths are one form byte plus two coordinates: 1 + 2 * 32 = 65, 1 + 2 * 48 = 97, 1 + 2
  // * 66 = 133. X25519 has the 32 raw bytes alone.
  const Case cases[] = {
      {&ECDH_P256, 0, 415, 65},
      {&ECDH_P384, 1, 715, 97},
      {&ECDH_P521, 2, 716, 133},
      {&X25519, 3, 948, 32},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<uint8_t>(c.algorithm->id), c.id);
    EXPECT_EQ(c.algorithm->nid(), c.nid);
    EXPECT_EQ(c.algorithm->public_key_len(), c.public_key_len);
  }
}

TEST_F(WrapperAgreement, X25519ParsedKeyForms) {
  auto own = PrivateKey::generate(X25519).value();
  const Bytes raw = [&] {
    auto pub = own.compute_public_key().value();
    return Bytes(pub.as_ref().begin(), pub.as_ref().end());
  }();
  ASSERT_EQ(raw.size(), 32u);

  // The form is worked out from the bytes alone: the same algorithm is passed with 32 raw bytes
  // here and with the 44-byte document below.
  auto as_raw = ParsedPublicKey::parse({&X25519, raw}).value();
  EXPECT_EQ(as_raw.form(), PublicKeyForm::RawX25519);
  EXPECT_EQ(as_raw.nid(), 948);
  EXPECT_EQ(Bytes(as_raw.bytes().begin(), as_raw.bytes().end()), raw);

  const Bytes spki = x25519_spki(raw);
  auto as_spki = ParsedPublicKey::parse({&X25519, spki}).value();
  EXPECT_EQ(as_spki.form(), PublicKeyForm::SubjectPublicKeyInfo);
  EXPECT_EQ(as_spki.nid(), 948);
  // Both forms name the same key.
  EXPECT_EQ(to_hex(*agree_with(own.key(), raw)), to_hex(*agree_with(own.key(), spki)));

  struct Refused {
    const char* what;
    Bytes bytes;
    const char* reason;
  };
  Bytes spki_trailing = spki;
  spki_trailing.push_back(0);
  // Empty input has its own error, Unspecified, apart from the InvalidEncoding of the other rows.
  // The Ed25519 row is as long as a good X25519 document and differs from it in one byte of the
  // algorithm identifier, so a length check alone would let it through.
  const Refused refused[] = {
      {"empty", {}, "Unspecified"},
      {"31 bytes", Bytes(raw.begin(), raw.end() - 1), "InvalidEncoding"},
      {"33 bytes", [&] { Bytes b = raw; b.push_back(1); return b; }(), "InvalidEncoding"},
      {"SPKI with a byte after it", spki_trailing, "InvalidEncoding"},
      {"an Ed25519 SPKI", from_hex("302a300506032b6570032100" + to_hex(raw)), "InvalidEncoding"},
  };
  for (const auto& r : refused) {
    auto parsed = ParsedPublicKey::parse({&X25519, r.bytes});
    // ASSERT, since calling error() on a result that holds a value is undefined behaviour.
    ASSERT_FALSE(parsed.has_value()) << r.what;
    EXPECT_STREQ(parsed.error().description(), r.reason) << r.what;
  }
}

TEST_F(WrapperAgreement, X25519Wycheproof) {
  const auto doc = tessil_test::read_wycheproof("x25519_test.json");
  size_t valid = 0, zero = 0;
  for (const auto& group : doc["testGroups"]) {
    for (const auto& t : group["tests"]) {
      const std::string where = "tcId " + std::to_string(t["tcId"].get<int>());
      const auto flags = t["flags"].get<std::vector<std::string>>();
      const bool zero_secret =
          std::find(flags.begin(), flags.end(), "ZeroSharedSecret") != flags.end();
      const auto own = x25519_private(from_hex(t["private"]));
      const Bytes peer = from_hex(t["public"]);
      // Kept as an optional so that the SubjectPublicKeyInfo comparison below covers refusals too:
      // two empty optionals compare equal, so a peer refused in raw form must also be refused in
      // the other.
      const auto secret = agree_with(own, peer);
      // A ZeroSharedSecret case must fail whatever its `result` says, because agree has to refuse
      // an all-zero secret. `zero` therefore counts both these and the cases marked invalid.
      if (zero_secret || t["result"] == "invalid") {
        EXPECT_FALSE(secret.has_value()) << where;
        zero++;
      } else {
        ASSERT_TRUE(secret.has_value()) << where;
        EXPECT_EQ(to_hex(*secret), t["shared"].get<std::string>()) << where;
        valid++;
      }
      // The same through the SubjectPublicKeyInfo form of the peer.
      EXPECT_EQ(agree_with(own, x25519_spki(peer)), secret) << where;
    }
  }
  // The counts keep the test from passing on an empty or shortened vector file, where the loops
  // would check little or nothing.
  EXPECT_GT(valid, 400u);
  EXPECT_EQ(zero, 31u);
}

// 500 keys each side: ours agree with python3-cryptography's public keys, and its secret from
// our public keys is the same.
TEST_F(WrapperAgreement, X25519AgreesWithPythonCryptography) {
  constexpr int kKeys = 500;
  std::vector<PrivateKey> own;
  std::ostringstream ours;
  for (int i = 0; i < kKeys; i++) {
    // The private keys stay in `own` because their order is the link to the script's answers: line
    // i of its output belongs to own[i].
    own.push_back(PrivateKey::generate(X25519).value());
    auto pub = own.back().compute_public_key().value();
    ours << to_hex(Bytes(pub.as_ref().begin(), pub.as_ref().end())) << "\n";
  }
  // The script finds our public keys, one hex line each, in the file named by its first argument.
  // For each it makes a fresh key and prints that key's public bytes and the secret it computed
  // with ours.
  const std::string out = tessil_test::python_output(R"(
import sys
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives import serialization as s
for line in open(sys.argv[1]).read().split():
    k = X25519PrivateKey.generate()
    pub = k.public_key().public_bytes(s.Encoding.Raw, s.PublicFormat.Raw)
    print(pub.hex(), k.exchange(X25519PublicKey.from_public_bytes(bytes.fromhex(line))).hex())
)", ours.str());
  std::istringstream lines(out);
  std::string pub, shared;
  int i = 0;
  while (lines >> pub >> shared) {
    // Stops before own[i] would run past the vector if the output has more lines than keys; the
    // count after the loop catches too few.
    ASSERT_LT(i, kKeys);
    // A failed agreement becomes an empty string, which shows up as an ordinary mismatch instead
    // of dereferencing an empty optional.
    EXPECT_EQ(to_hex(agree_with(own[i].key(), from_hex(pub)).value_or(Bytes())), shared) << i;
    i++;
  }
  EXPECT_EQ(i, kKeys);
}

// An EC private key object on `nid` from its big-endian scalar (Wycheproof's hex, which may carry
// a sign byte), through an RFC 5915 document without the public key.
ManagedPointer ec_private(int nid, const std::string& hex, size_t field) {
  // The scalar is brought to exactly `field` bytes. For P-256, 33 bytes starting with a zero lose
  // that zero, and a 31-byte scalar gains one in front.
  Bytes scalar = from_hex(hex);
  while (scalar.size() > field && scalar[0] == 0) scalar.erase(scalar.begin());
  // The pad count is unsigned, so the stripped scalar must be no longer than `field`; the value
  // has to fit the curve's field length.
  scalar.insert(scalar.begin(), field - scalar.size(), 0);
  // The document built below carries no curve parameters, so the parser has to be told the group.
  // A nid other than 415 or 715 selects P-521.
  const tessil::EC_GROUP* group = nid == 415 ? tessil::EC_group_p256()
                                  : nid == 715 ? tessil::EC_group_p384()
                                               : tessil::EC_group_p521();
  Bytes der = {0x02, 0x01, 0x01, 0x04, static_cast<uint8_t>(field)};
  der.insert(der.end(), scalar.begin(), scalar.end());
  Bytes seq = {0x30};
  // DER writes a length below 128 in one byte and needs the 0x81 marker from 128 to 255. The
  // contents are 5 header bytes plus the scalar, so P-521 gives 5 + 66 = 71 and the short form.
  if (der.size() >= 128) seq.push_back(0x81);
  seq.push_back(static_cast<uint8_t>(der.size()));
  seq.insert(seq.end(), der.begin(), der.end());
  tessil::CBS cbs;
  tessil::CBS_init(&cbs, seq.data(), seq.size());
  tessil::EC_KEY* ec = tessil::EC_KEY_parse_private_key(&cbs, group);
  EXPECT_NE(ec, nullptr) << hex;
  tessil::EVP_PKEY* key = tessil::EVP_PKEY_new();
  // The EVP_PKEY takes over `ec`, which is why it is not freed here.
  EXPECT_EQ(tessil::EVP_PKEY_assign_EC_KEY(key, ec), 1);
  return ManagedPointer(key);
}

// `name` becomes part of the vector file name, and `field` is the byte length of a scalar or
// coordinate: 521 bits round up to 66 bytes.
struct EcdhCurve {
  const Algorithm* algorithm;
  const char* name;  // Wycheproof's and python3-cryptography's
  size_t field;
};

const EcdhCurve kEcdhCurves[] = {
    {&ECDH_P256, "secp256r1", 32},
    {&ECDH_P384, "secp384r1", 48},
    {&ECDH_P521, "secp521r1", 66},
};

// SubjectPublicKeyInfo peers (the plain files) and SEC 1 peers (the _ecpoint_ files) through
// parse and agree; valid and acceptable cases give the shared secret, invalid ones fail.
TEST_F(WrapperAgreement, EcdhWycheproof) {
  for (const auto& c : kEcdhCurves) {
    for (const char* kind : {"", "_ecpoint"}) {
      const std::string name = std::string("ecdh_") + c.name + kind + "_test.json";
      const auto doc = tessil_test::read_wycheproof(name);
      // A file that is not valid JSON gives a discarded document; stopping here avoids indexing
      // into it.
      ASSERT_FALSE(doc.is_discarded()) << name;
      size_t cases = 0;
      for (const auto& group : doc["testGroups"]) {
        for (const auto& t : group["tests"]) {
          const std::string where = name + " tcId " + std::to_string(t["tcId"].get<int>());
          const Bytes peer_bytes = from_hex(t["public"]);
          auto peer = ParsedPublicKey::parse({c.algorithm, peer_bytes});
          std::optional<Bytes> secret;
          // The private key is built just for peers that parsed. A refused peer leaves `secret`
          // empty, which the checks below treat the same as a failed agreement.
          if (peer) {
            auto own = ec_private(c.algorithm->nid(), t["private"], c.field);
            if (auto s = agree(own, peer->key())) secret = Bytes(s->as_ref().begin(), s->as_ref().end());
          }
          const auto flags = t["flags"].get<std::vector<std::string>>();
          const bool explicit_curve =
              std::find(flags.begin(), flags.end(), "UnnamedCurve") != flags.end();
          if (t["result"] == "invalid" && explicit_curve) {
            // Explicit curve parameters are the library's SubjectPublicKeyInfo decoder's to
            // judge; its own tests cover them.
          } else if (t["result"] == "invalid") {
            EXPECT_FALSE(secret.has_value()) << where;
          } else if (t["result"] == "valid") {
            ASSERT_TRUE(secret.has_value()) << where;
            EXPECT_EQ(to_hex(*secret), t["shared"].get<std::string>()) << where;
          } else if (secret) {
            // What remains is neither valid nor invalid: refusing such a case is allowed, but a
            // secret that is produced must still be the right one.
            EXPECT_EQ(to_hex(*secret), t["shared"].get<std::string>()) << where;
          }
          cases++;
        }
      }
      EXPECT_GT(cases, 50u) << name;
    }
  }
}

TEST_F(WrapperAgreement, EcParsedKeyForms) {
  auto own = PrivateKey::generate(ECDH_P256).value();
  auto pub = own.compute_public_key().value();
  const Bytes uncompressed(pub.as_ref().begin(), pub.as_ref().end());
  ASSERT_EQ(uncompressed.size(), 65u);
  const auto compressed =
      signature::marshal_sec1_public_point(pub.key(), true).value();
  Bytes spki = from_hex("3059301306072a8648ce3d020106082a8648ce3d030107034200");
  spki.insert(spki.end(), uncompressed.begin(), uncompressed.end());
  Bytes hybrid = uncompressed;
  // The hybrid form is the uncompressed point with the parity of y in its first byte. The last
  // byte is the low byte of y, so a point ending in 0x3b starts with 0x07 and one ending in 0x3a
  // with 0x06.
  hybrid[0] = static_cast<uint8_t>(0x06 | (uncompressed.back() & 1));
  const struct {
    const char* what;
    Bytes bytes;
    PublicKeyForm form;
  } forms[] = {
      {"SPKI", spki, PublicKeyForm::SubjectPublicKeyInfo},
      {"uncompressed", uncompressed, PublicKeyForm::Uncompressed},
      {"compressed", compressed, PublicKeyForm::Compressed},
      {"hybrid", hybrid, PublicKeyForm::Hybrid},
  };
  std::optional<Bytes> first;
  for (const auto& f : forms) {
    auto parsed = ParsedPublicKey::parse({&ECDH_P256, f.bytes});
    ASSERT_TRUE(parsed.has_value()) << f.what;
    EXPECT_EQ(parsed->form(), f.form) << f.what;
    EXPECT_EQ(parsed->nid(), 415) << f.what;
    auto secret = agree(own.key(), parsed->key()).value();
    const Bytes s(secret.as_ref().begin(), secret.as_ref().end());
    // `first` is replaced on each pass, so a form is compared with the one before it; the chain of
    // equal neighbours makes all the forms agree.
    if (first) {
      EXPECT_EQ(to_hex(s), to_hex(*first)) << f.what;
    }
    first = s;
  }
  // The first bytes the forms do not name, off-curve points, and another curve's SPKI.
  Bytes off_curve = uncompressed;
  // An x on the curve has just the two y values y and p - y, so flipping the lowest bit of y all
  // but certainly gives a point that is not on it.
  off_curve.back() ^= 1;
  // This document is well formed and holds a real P-384 point, so the refusal has to come from the
  // curve. That is why the reason expected is WrongAlgorithm and not InvalidEncoding.
  Bytes p384_spki = from_hex("3076301006072a8648ce3d020106052b81040022036200");
  auto p384 = PrivateKey::generate(ECDH_P384).value().compute_public_key().value();
  p384_spki.insert(p384_spki.end(), p384.as_ref().begin(), p384.as_ref().end());
  const struct {
    const char* what;
    Bytes bytes;
    const char* reason;
  } refused[] = {
      {"empty", {}, "Unspecified"},
      {"first byte 0x05", [&] { Bytes b = uncompressed; b[0] = 5; return b; }(), "InvalidEncoding"},
      {"off the curve", off_curve, "InvalidEncoding"},
      {"a P-384 SPKI", p384_spki, "WrongAlgorithm"},
  };
  for (const auto& r : refused) {
    auto parsed = ParsedPublicKey::parse({&ECDH_P256, r.bytes});
    ASSERT_FALSE(parsed.has_value()) << r.what;
    EXPECT_STREQ(parsed.error().description(), r.reason) << r.what;
  }
}

// 500 keys each way per curve against python3-cryptography.
TEST_F(WrapperAgreement, EcdhAgreesWithPythonCryptography) {
  constexpr int kKeys = 500;
  for (const auto& c : kEcdhCurves) {
    std::vector<PrivateKey> own;
    std::ostringstream ours;
    for (int i = 0; i < kKeys; i++) {
      own.push_back(PrivateKey::generate(*c.algorithm).value());
      auto pub = own.back().compute_public_key().value();
      ours << to_hex(Bytes(pub.as_ref().begin(), pub.as_ref().end())) << "\n";
    }
    // The script is joined from three pieces so that the curve class follows the field size: 32
    // gives `curve = ec.SECP256R1()`. The points travel in uncompressed form both ways.
    const std::string out = tessil_test::python_output(std::string(R"(
import sys
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives import serialization as s
curve = ec.)") + (c.field == 32 ? "SECP256R1" : c.field == 48 ? "SECP384R1" : "SECP521R1") + R"(()
for line in open(sys.argv[1]).read().split():
    k = ec.generate_private_key(curve)
    peer = ec.EllipticCurvePublicKey.from_encoded_point(curve, bytes.fromhex(line))
    pub = k.public_key().public_bytes(s.Encoding.X962, s.PublicFormat.UncompressedPoint)
    print(pub.hex(), k.exchange(ec.ECDH(), peer).hex())
)", ours.str());
    std::istringstream lines(out);
    std::string pub, shared;
    int i = 0;
    while (lines >> pub >> shared) {
      ASSERT_LT(i, kKeys);
      auto peer = ParsedPublicKey::parse({c.algorithm, from_hex(pub)}).value();
      auto secret = agree(own[i].key(), peer.key()).value();
      EXPECT_EQ(to_hex(Bytes(secret.as_ref().begin(), secret.as_ref().end())), shared) << c.name << i;
      i++;
    }
    EXPECT_EQ(i, kKeys) << c.name;
  }
}

TEST_F(WrapperAgreement, ZeroLengthDerivationFails) {
  auto own = PrivateKey::generate(X25519).value();
  auto peer_key = PrivateKey::generate(X25519).value();
  auto peer = peer_key.compute_public_key().value();
  const Bytes peer_bytes(peer.as_ref().begin(), peer.as_ref().end());
  // Shows that this key pair agrees normally, so the failures below can be put down to the flag.
  ASSERT_TRUE(agree_with(own.key(), peer_bytes).has_value());

  derive_gives_nothing = true;
  // EXPECT and not ASSERT: returning from the test here would leave the flag set for later tests
  // on this thread.
  EXPECT_FALSE(agree_with(own.key(), peer_bytes).has_value());
  auto exchange = groups::X25519().start().value();
  const auto result = std::move(*exchange).complete(peer_bytes);
  // Cleared before the ASSERT that follows, for the same reason; the outcome was stored in
  // `result` to make this order possible.
  derive_gives_nothing = false;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, groups::Error::Kind::InvalidKeyShare);
}

}  // namespace
}  // namespace tessil_wrapper::agreement
