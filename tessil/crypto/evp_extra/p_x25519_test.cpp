// The X25519 key type (948) in the key framework: raw keys, encodings, derivation.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <sstream>
#include <string>

#include "base/base64.hpp"
#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/curve25519/curve25519.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/der_build.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/peer.hpp"
#include "tessil/test/vectors.hpp"
#include "tessil/test/wycheproof.hpp"
#include "test_support/tempdir.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::to_hex;

// The same content bytes as the method table's OID, without tag and length, for building encodings
// by hand.
const Bytes kOid = {0x2b, 0x65, 0x6e};

class X25519Keys : public tessil_test::CleanErrorQueue {};

// Calls the type's slot directly, so that a public key can be passed beside the private one. On
// refusal it returns null and leaves the error queued for the caller to check; otherwise the
// caller frees the key.
EVP_PKEY* private_key(const Bytes& priv, const Bytes* pub = nullptr) {
  EVP_PKEY* pkey = EVP_PKEY_new();
  // Has to come first: setting the type is what gives the object the method table used on the next
  // line.
  EXPECT_TRUE(EVP_PKEY_set_type(pkey, EVP_PKEY_X25519));
  if (!pkey->ameth->set_priv_raw(pkey, priv.data(), priv.size(),
                                 pub == nullptr ? nullptr : pub->data(),
                                 pub == nullptr ? 0 : pub->size())) {
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  return pkey;
}
EVP_PKEY* public_key(const Bytes& pub) {
  return EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, pub.data(), pub.size());
}
Bytes raw_public(const EVP_PKEY* pkey) {
  Bytes out(32);
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  size_t len = out.size();
  EXPECT_TRUE(EVP_PKEY_get_raw_public_key(pkey, out.data(), &len));
  out.resize(len);
  return out;
}

// Derivation through a context of `own` with `peer`; the secret, or empty on failure.
Bytes derive(EVP_PKEY* own, EVP_PKEY* peer, size_t capacity = 32) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own, nullptr);
  EXPECT_NE(ctx, nullptr);
  Bytes out(capacity);
  size_t len = capacity;
  // The chain stops at the first step that fails, so later steps add no errors of their own. A
  // null `peer` skips set_peer.
  const bool ok = EVP_PKEY_derive_init(ctx) && (peer == nullptr || EVP_PKEY_derive_set_peer(ctx, peer)) &&
                  EVP_PKEY_derive(ctx, out.data(), &len);
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return {};
  out.resize(len);
  return out;
}

// The Diffie-Hellman example of RFC 7748, section 6.1.
const std::string kAlice = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
const std::string kBob = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
const std::string kBobPublic = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
const std::string kShared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";

// Walks one context through its refusals in order, after a plain derivation has succeeded.
// Expected errors are pairs of library and reason, where 6 is ERR_LIB_EVP.
TEST_F(X25519Keys, DeriveRows) {
  EVP_PKEY* alice = private_key(from_hex(kAlice));
  EVP_PKEY* bob_public = public_key(from_hex(kBobPublic));
  ASSERT_NE(alice, nullptr);
  ASSERT_NE(bob_public, nullptr);
  EXPECT_EQ(to_hex(derive(alice, bob_public)), kShared);
  EXPECT_ERRORS();

  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(alice, nullptr);
  ASSERT_TRUE(EVP_PKEY_derive_init(ctx));
  size_t len = 0;
  // Even the length query needs a peer; the same call succeeds once one is set.
  EXPECT_FALSE(EVP_PKEY_derive(ctx, nullptr, &len));  // no peer yet
  EXPECT_ERRORS({6, 117});
  ASSERT_TRUE(EVP_PKEY_derive_set_peer(ctx, bob_public));
  EXPECT_TRUE(EVP_PKEY_derive(ctx, nullptr, &len));  // a null output reports the length
  EXPECT_EQ(len, 32u);
  uint8_t out[32];
  // One byte less than the secret needs: the call is refused and the secret is not cut short.
  len = 31;
  EXPECT_FALSE(EVP_PKEY_derive(ctx, out, &len));
  EXPECT_ERRORS({6, 100});
  // Other controls are not supported; the sign operation is not the type's.
  EXPECT_FALSE(EVP_PKEY_CTX_ctrl(ctx, -1, -1, EVP_PKEY_CTRL_MD, 0, nullptr));
  EXPECT_ERRORS({6, 101});
  EXPECT_FALSE(EVP_PKEY_sign_init(ctx));
  EXPECT_ERRORS({6, 125});
  // The context can still be duplicated after the refused calls above, with its key and peer set.
  EVP_PKEY_CTX* dup = EVP_PKEY_CTX_dup(ctx);
  ASSERT_NE(dup, nullptr);
  EVP_PKEY_CTX_free(dup);
  EVP_PKEY_CTX_free(ctx);

  // The all-zero peer gives the all-zero secret: (6, 134).
  EVP_PKEY* zero = public_key(Bytes(32, 0));
  // That secret would be the same for every private key, so derivation fails and does not hand it
  // out.
  EXPECT_TRUE(derive(alice, zero).empty());
  EXPECT_ERRORS({6, 134});
  // A public-only own key: (6, 130).
  EVP_PKEY* bob_public2 = public_key(from_hex(kBobPublic));
  // Here bob_public stands on the own side. It was built by the public setter, which leaves
  // has_private at 0, so there is no scalar to derive with.
  EXPECT_TRUE(derive(bob_public, bob_public2).empty());
  EXPECT_ERRORS({6, 130});
  EVP_PKEY_free(bob_public2);
  EVP_PKEY_free(zero);
  EVP_PKEY_free(alice);
  EVP_PKEY_free(bob_public);
}

// Follows two generated keys through size queries, raw export, derivation and comparison, then
// feeds the raw setters bad lengths and mismatched halves.
TEST_F(X25519Keys, KeyGenerationRawKeysAndComparison) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
  ASSERT_NE(ctx, nullptr);
  ASSERT_TRUE(EVP_PKEY_keygen_init(ctx));
  EVP_PKEY* a = nullptr;
  EVP_PKEY* b = nullptr;
  ASSERT_TRUE(EVP_PKEY_keygen(ctx, &a));
  ASSERT_TRUE(EVP_PKEY_keygen(ctx, &b));
  // The generated keys do not depend on the context and are used long after it is gone.
  EVP_PKEY_CTX_free(ctx);
  EXPECT_EQ(EVP_PKEY_id(a), EVP_PKEY_X25519);
  EXPECT_EQ(EVP_PKEY_size(a), 32);
  EXPECT_EQ(EVP_PKEY_bits(a), 253);
  // The stored private key has the generation's bit pattern and its public key.
  uint8_t priv[32];
  size_t len = 0;
  ASSERT_TRUE(a->ameth->get_priv_raw(a, nullptr, &len));
  EXPECT_EQ(len, 32u);
  len = 31;
  EXPECT_FALSE(a->ameth->get_priv_raw(a, priv, &len));
  EXPECT_ERRORS({6, 100});
  len = 32;
  ASSERT_TRUE(a->ameth->get_priv_raw(a, priv, &len));
  // These five bits are the ones X25519 overrides on use: it clears the low three and bit 255 and
  // sets bit 254. The stored key has each of them the other way round, so a last byte of 0x85 is
  // used as 0x45.
  EXPECT_EQ(priv[0] & 7, 7);
  EXPECT_EQ(priv[31] & 0xc0, 0x80);
  uint8_t pub[32];
  // Recomputing from the exported bytes shows that the stored public half belongs to the stored
  // private half.
  X25519_public_from_private(pub, priv);
  EXPECT_EQ(raw_public(a), Bytes(pub, pub + 32));
  // Both generated keys agree on a secret.
  EVP_PKEY* a_pub = public_key(raw_public(a));
  EVP_PKEY* b_pub = public_key(raw_public(b));
  const Bytes s1 = derive(a, b_pub), s2 = derive(b, a_pub);
  EXPECT_EQ(s1.size(), 32u);
  EXPECT_EQ(s1, s2);

  // Public comparison reads all 32 bytes.
  EXPECT_EQ(a->ameth->pub_cmp(a, a_pub), 1);
  EXPECT_EQ(a->ameth->pub_cmp(a, b), 0);
  // The first and last byte are enough to catch a comparison that starts late or ends early.
  for (size_t byte : {0u, 31u}) {
    Bytes changed = raw_public(a);
    // XOR with a non-zero value always changes the byte, whatever key was generated.
    changed[byte] ^= 0x40;
    EVP_PKEY* c = public_key(changed);
    EXPECT_EQ(a->ameth->pub_cmp(a, c), 0) << byte;
    EVP_PKEY_free(c);
  }
  // A public-only key has no private part.
  len = 32;
  EXPECT_FALSE(a_pub->ameth->get_priv_raw(a_pub, priv, &len));
  EXPECT_ERRORS({6, 130});
  EXPECT_TRUE(tessil_test::encode_private(a_pub).empty());
  EXPECT_ERRORS({6, 130});
  for (EVP_PKEY* k : {a, b, a_pub, b_pub}) EVP_PKEY_free(k);

  // Raw lengths; a supplied public key must be the private key's.
  EXPECT_EQ(public_key(Bytes(31, 1)), nullptr);
  EXPECT_ERRORS({6, 102});
  // The 32 bytes are a good length, so the refusal is about the type: HMAC keys have no public
  // half.
  EXPECT_EQ(EVP_PKEY_new_raw_public_key(EVP_PKEY_HMAC, nullptr, pub, 32), nullptr);
  EXPECT_ERRORS({6, 128});
  EXPECT_EQ(private_key(Bytes(33, 1)), nullptr);
  EXPECT_ERRORS({6, 102});
  const Bytes alice = from_hex(kAlice);
  const Bytes alice_pub = from_hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EVP_PKEY* with_pub = private_key(alice, &alice_pub);
  ASSERT_NE(with_pub, nullptr);
  EXPECT_EQ(raw_public(with_pub), alice_pub);
  EVP_PKEY_free(with_pub);
  Bytes wrong = alice_pub;
  // One flipped bit keeps the length right, so this reaches the comparison with the derived public
  // key. The 31-byte key below is stopped earlier by the length check; both report 102.
  wrong[5] ^= 1;
  EXPECT_EQ(private_key(alice, &wrong), nullptr);
  EXPECT_ERRORS({6, 102});
  const Bytes short_pub(31, 0);
  EXPECT_EQ(private_key(alice, &short_pub), nullptr);
  EXPECT_ERRORS({6, 102});
}

TEST_F(X25519Keys, EncodingsOfVectorsAndOpenssl) {
  const std::string dir = tessil_test::crypto_vectors_dir() + "/asymmetric/X25519/";
  const std::string priv_der = test_support::TempDir::read(dir + "x25519-pkcs8.der");
  const std::string pub_der = test_support::TempDir::read(dir + "x25519-pub.der");
  ASSERT_FALSE(priv_der.empty());
  tessil_test::expect_round_trip(Bytes(priv_der.begin(), priv_der.end()), true, EVP_PKEY_X25519);
  tessil_test::expect_round_trip(Bytes(pub_der.begin(), pub_der.end()), false, EVP_PKEY_X25519);
  // openssl genpkey: the PKCS#8 key and its SubjectPublicKeyInfo, and the raw public key the
  // private key gives.
  int n = 0;
  for (const auto& [k, p] : tessil_test::openssl_generated_keys("X25519", 5)) {
    tessil_test::expect_round_trip(k, true, EVP_PKEY_X25519);
    tessil_test::expect_round_trip(p, false, EVP_PKEY_X25519);
    EVP_PKEY* priv = tessil_test::parse_private(k);
    EVP_PKEY* pub = tessil_test::parse_public(p);
    ASSERT_NE(priv, nullptr);
    ASSERT_NE(pub, nullptr);
    // The left side was derived here from the private key and the right side was read from
    // OpenSSL's encoding, so this compares the two computations.
    EXPECT_EQ(raw_public(priv), raw_public(pub));
    EVP_PKEY_free(priv);
    EVP_PKEY_free(pub);
    n++;
  }
  // Without this count an empty list of keys would pass the test.
  EXPECT_EQ(n, 5);
}

// Takes a version 2 encoding apart byte by byte, then damages it and hand-built encodings in one
// place at a time, so that each refusal has a single cause.
TEST_F(X25519Keys, VersionTwoAndMalformedEncodings) {
  EVP_PKEY* alice = private_key(from_hex(kAlice));
  ASSERT_NE(alice, nullptr);
  CBB cbb;
  // 64 is just the starting capacity; the finished encoding takes 83 bytes and the CBB grows to
  // hold it.
  ASSERT_TRUE(CBB_init(&cbb, 64));
  ASSERT_TRUE(alice->ameth->priv_encode_v2(&cbb, alice));
  const Bytes v2 = tessil_test::finish(&cbb);
  // INTEGER 1 and the [1] public key after the private key.
  EXPECT_EQ(v2[4], 0x01);
  // The element is 35 bytes: tag 0x81, length 0x21 (33), the unused-bits byte 0 and the 32 key
  // bytes.
  EXPECT_EQ(to_hex(Bytes(v2.end() - 35, v2.end())),
            "812100" + std::string("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
  EVP_PKEY* back = tessil_test::parse_private(v2);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(raw_public(back), raw_public(alice));
  EXPECT_EQ(tessil_test::encode_private(back), tessil_test::encode_private(alice));
  EVP_PKEY_free(back);
  // Another public key in the [1] element.
  Bytes mismatched = v2;
  // The last byte belongs to the public key, so the DER stays well formed and the comparison in
  // the raw setter is what refuses it.
  mismatched.back() ^= 1;
  EXPECT_EQ(tessil_test::parse_private(mismatched), nullptr);
  EXPECT_ERRORS({6, 102});
  // A non-zero unused-bits byte of the [1] element.
  Bytes unused = v2;
  // The key fills the last 32 bytes, so the byte 33 from the end is the unused-bits count.
  unused[unused.size() - 33] = 1;
  EXPECT_EQ(tessil_test::parse_private(unused), nullptr);
  EXPECT_ERRORS({6, 102});

  const Bytes priv = from_hex(kAlice);
  // PKCS#8 holds this key as an OCTET STRING inside the privateKey OCTET STRING: 04 20 and 32
  // bytes, 34 in all.
  const Bytes inner = tessil_test::tagged(CBS_ASN1_OCTETSTRING, priv);
  Bytes trailing = inner;
  // 05 00 is a complete NULL element, so the refusal is for having anything after the key and not
  // for broken DER.
  trailing.push_back(0x05);
  trailing.push_back(0x00);
  struct Row {
    const char* name;
    Bytes der;
    bool is_private;
  } rows[] = {
      {"SPKI with NULL parameters", tessil_test::spki(kOid, from_hex(kBobPublic), true), false},
      {"SPKI with 31 bytes", tessil_test::spki(kOid, Bytes(31, 9)), false},
      {"SPKI with 33 bytes", tessil_test::spki(kOid, Bytes(33, 9)), false},
      {"PKCS#8 with NULL parameters", tessil_test::pkcs8(kOid, inner, true), true},
      {"PKCS#8 without the inner OCTET STRING", tessil_test::pkcs8(kOid, priv), true},
      {"PKCS#8 with bytes after the inner OCTET STRING", tessil_test::pkcs8(kOid, trailing), true},
      {"PKCS#8 with a 31-byte key",
       tessil_test::pkcs8(kOid, tessil_test::tagged(CBS_ASN1_OCTETSTRING, Bytes(31, 1))), true},
  };
  for (const Row& r : rows) {
    EVP_PKEY* pkey = r.is_private ? tessil_test::parse_private(r.der) : tessil_test::parse_public(r.der);
    EXPECT_EQ(pkey, nullptr) << r.name;
    EXPECT_TRUE(tessil_test::ErrorsAre({{6, 102}})) << r.name;
    // Empties the queue so that the next row is judged by its own error alone.
    ERR_clear_error();
    EVP_PKEY_free(pkey);
  }
  EVP_PKEY_free(alice);
}

// Wycheproof's X25519 cases with DER and with PEM keys: both keys parse and derivation gives the
// listed secret, or (6, 134) where that secret is all zeros; the invalid cases name keys of other
// curves, which do not parse or are refused as peers of another type.
void run_wycheproof(const std::string& file, bool pem) {
  const auto doc = tessil_test::read_wycheproof(file);
  auto der_of = [&](const std::string& text) -> Bytes {
    if (!pem) return from_hex(text);
    std::string body;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      // Drops the BEGIN and END lines; the lines left over are joined into one base64 text.
      if (line.rfind("-----", 0) != 0) body += line;
    }
    const auto bytes = base::base64::decode(body);
    EXPECT_TRUE(bytes.has_value()) << text;
    // A failed decode is reported above, and the empty result then simply does not parse.
    return bytes ? Bytes(bytes->begin(), bytes->end()) : Bytes{};
  };
  size_t n = 0, invalid = 0;
  for (const auto& g : doc["testGroups"]) {
    for (const auto& t : g["tests"]) {
      SCOPED_TRACE(file + " " + std::to_string(t["tcId"].get<int>()));
      EVP_PKEY* priv = tessil_test::parse_private(der_of(t["private"].get<std::string>()));
      EVP_PKEY* pub = tessil_test::parse_public(der_of(t["public"].get<std::string>()));
      const std::string shared = t["shared"].get<std::string>();
      // Invalid cases pass when either key fails to parse. Any other result, not just "valid",
      // takes the strict branch, where both keys must parse.
      if (t["result"] == "invalid") {
        // A key of another curve may parse as an EC key; it is then no X25519 peer.
        if (priv != nullptr && pub != nullptr) {
          EXPECT_EQ(tessil::EVP_PKEY_id(pub), tessil::EVP_PKEY_EC);
          EXPECT_TRUE(derive(priv, pub).empty());
          EXPECT_TRUE(tessil_test::ErrorsAre({{6, tessil::EVP_R_DIFFERENT_KEY_TYPES}}));
        }
        invalid++;
      } else {
        ASSERT_NE(priv, nullptr);
        ASSERT_NE(pub, nullptr);
        const Bytes got = derive(priv, pub);
        // 64 hex digits are the 32 bytes of the secret.
        if (shared == std::string(64, '0')) {
          EXPECT_TRUE(got.empty());
          EXPECT_TRUE(tessil_test::ErrorsAre({{6, 134}}));
        } else {
          EXPECT_EQ(to_hex(got), shared);
        }
      }
      // Keys that did not parse leave errors behind, which must not reach the next case's check.
      ERR_clear_error();
      EVP_PKEY_free(priv);
      EVP_PKEY_free(pub);
      n++;
    }
  }
  // Guards against a file that is read but yields few or no cases.
  EXPECT_GT(n, 500u);
  if (!pem) {
    EXPECT_EQ(invalid, 19u);
  }
}

TEST_F(X25519Keys, WycheproofDerAndPem) {
  run_wycheproof("x25519_asn_test.json", false);
  run_wycheproof("x25519_pem_test.json", true);
}

// Raw keys both ways with python3-cryptography: its private keys set here give its public keys,
// and keys generated here load there with the same public key and secret.
TEST_F(X25519Keys, RawKeysWithPythonCryptography) {
  std::string lines;
  std::vector<EVP_PKEY*> mine;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
  ASSERT_TRUE(EVP_PKEY_keygen_init(ctx));
  for (int i = 0; i < 100; i++) {
    EVP_PKEY* k = nullptr;
    ASSERT_TRUE(EVP_PKEY_keygen(ctx, &k));
    uint8_t priv[32];
    size_t len = 32;
    ASSERT_TRUE(k->ameth->get_priv_raw(k, priv, &len));
    // One key per line; the script prints one line per input line, so its output keeps the order
    // of `mine`.
    lines += to_hex(priv, 32) + "\n";
    mine.push_back(k);
  }
  EVP_PKEY_CTX_free(ctx);
  const std::string out = tessil_test::python_output(R"PY(
import sys
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PrivateFormat, PublicFormat, NoEncryption
for line in open(sys.argv[1]):
    mine = X25519PrivateKey.from_private_bytes(bytes.fromhex(line.strip()))
    theirs = X25519PrivateKey.generate()
    pub = lambda k: k.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw).hex()
    raw = theirs.private_bytes(Encoding.Raw, PrivateFormat.Raw, NoEncryption()).hex()
    print(pub(mine), raw, pub(theirs), mine.exchange(theirs.public_key()).hex())
)PY",
                                                     lines);
  std::istringstream outs(out);
  for (EVP_PKEY* k : mine) {
    std::string my_pub, their_priv, their_pub, shared;
    // The four fields come in the order the script prints them; too few lines or fields stop the
    // test here.
    ASSERT_TRUE(outs >> my_pub >> their_priv >> their_pub >> shared);
    EXPECT_EQ(to_hex(raw_public(k)), my_pub);
    EVP_PKEY* theirs = private_key(from_hex(their_priv));
    ASSERT_NE(theirs, nullptr);
    // Their private key went through the setter here, so this public key was computed by this
    // library.
    EXPECT_EQ(to_hex(raw_public(theirs)), their_pub);
    EVP_PKEY* their_public = public_key(from_hex(their_pub));
    // Derived here from this library's private key and their public key, while the script used the
    // same pair on its side.
    EXPECT_EQ(to_hex(derive(k, their_public)), shared);
    EVP_PKEY_free(theirs);
    EVP_PKEY_free(their_public);
    EVP_PKEY_free(k);
  }
}

}  // namespace
