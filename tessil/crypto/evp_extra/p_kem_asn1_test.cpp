// The key encodings of KEM keys: SubjectPublicKeyInfo, PKCS#8 in the expanded and the seed
// forms, raw access and comparison.

#include <gtest/gtest.h>

#include <string>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/core/kem/kem.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/der_build.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/vectors.hpp"

namespace {

using namespace tessil;
using tessil_test::asn1parse;
using tessil_test::Bytes;
using tessil_test::encode_private;
using tessil_test::encode_public;
using tessil_test::parse_private;
using tessil_test::parse_public;
using tessil_test::pkcs8;
using tessil_test::spki;
using tessil_test::tagged;

using KemEncodings = tessil_test::CleanErrorQueue;

// Library number first, reason number second, the order in which the expected error lists are
// written: E(6, 137) means library 6, reason 137. The numbers are spelled out, so renumbering a
// reason makes these tests fail.
constexpr std::pair<int, int> E(int lib, int reason) { return {lib, reason}; }

// Contents bytes only, with no tag or length. They encode 2.16.840.1.101.3.4.4: 0x60 is 2 * 40 +
// 16, and 0x86 0x48 is 6 * 128 + 72 = 840.
const Bytes kArc = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04};
// Works on a copy of the arc, so oid_of(2) is nine bytes ending in 04 04 02 and kArc itself stays
// eight bytes long.
Bytes oid_of(uint8_t set) {
  Bytes oid = kArc;
  oid.push_back(set);
  return oid;
}
// Built at start-up from kArc, which must therefore stay defined above it: globals of one source
// file are initialised in the order they are written.
const Bytes kOid768 = oid_of(2);

// Primitive and context-specific with number 0, which is the single byte 0x80 in DER.
constexpr CBS_ASN1_TAG kSeedTag = CBS_ASN1_CONTEXT_SPECIFIC | 0;

struct Keys {
  Bytes pk, sk;
};
// Runs the set's own key generation directly, without EVP or DER, so the result is an independent
// expectation for what the decoders produce. The seed's length is not passed on, so callers must
// supply all 64 bytes, and nid must name a known set because the record is used unchecked.
Keys keys_from_seed(int nid, const Bytes& seed) {
  const KEM* kem = KEM_find_kem_by_nid(nid);
  Keys k{Bytes(kem->public_key_len), Bytes(kem->secret_key_len)};
  size_t pk_len = k.pk.size(), sk_len = k.sk.size();
  EXPECT_EQ(kem->method->keygen_deterministic(k.pk.data(), &pk_len, k.sk.data(), &sk_len, seed.data()), 1);
  return k;
}

// Calls the getter in the key's method table. A refusal gives an empty result and leaves its error
// queued for the caller to check. The default capacity exceeds the largest key used here, the
// 3168-byte ML-KEM-1024 secret key; tests of the size check pass their own.
Bytes raw(const EVP_PKEY* pkey, bool secret, size_t capacity = 4000) {
  Bytes out(capacity);
  size_t len = capacity;
  const auto get = secret ? pkey->ameth->get_priv_raw : pkey->ameth->get_pub_raw;
  if (get(pkey, out.data(), &len) != 1) return {};
  // The getter has replaced the capacity in len with the real key length, so the unused tail is
  // cut off before any comparison.
  out.resize(len);
  return out;
}

TEST_F(KemEncodings, PublicKeysWriteAndReadBackWithoutParameters) {
  const Bytes seed(64, 0x42);
  for (uint8_t set = 1; set <= 3; ++set) {
    // Relies on the three set numbers being consecutive: set 2 gives NID_MLKEM512 + 1 and is
    // paired with the identifier ending in 2.
    const int nid = NID_MLKEM512 + set - 1;
    SCOPED_TRACE(nid);
    const Keys k = keys_from_seed(nid, seed);
    EVP_PKEY* pkey = EVP_PKEY_kem_new_raw_public_key(nid, k.pk.data(), k.pk.size());
    ASSERT_NE(pkey, nullptr);
    const Bytes der = encode_public(pkey);
    EXPECT_EQ(der, spki(oid_of(set), k.pk));
    EVP_PKEY* back = parse_public(der);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->ameth, &kem_asn1_meth);
    EXPECT_EQ(EVP_PKEY_id(back), EVP_PKEY_KEM);
    // Compares addresses, so the parsed key must refer to the same set record that the lookup
    // returns.
    EXPECT_EQ(back->pkey.kem_key->kem, KEM_find_kem_by_nid(nid));
    EXPECT_EQ(raw(back, false), k.pk);
    EXPECT_EQ(back->pkey.kem_key->secret_key, nullptr);
    EXPECT_EQ(kem_asn1_meth.pub_cmp(pkey, back), 1);
    EXPECT_EQ(EVP_PKEY_cmp_parameters(pkey, back), 1);
    if (set == 2) {
      // The algorithm identifier is the bare OBJECT IDENTIFIER: no NULL.
      const std::string text = asn1parse(der);
      EXPECT_NE(text.find(":2.16.840.1.101.3.4.4.2"), std::string::npos) << text;
      EXPECT_EQ(text.find("NULL"), std::string::npos) << text;
      // 1185 is the 1184-byte key plus the leading BIT STRING octet that counts unused bits.
      EXPECT_NE(text.find("l=1185 prim: BIT STRING"), std::string::npos) << text;
    }
    EVP_PKEY_free(back);
    EVP_PKEY_free(pkey);
  }
  EXPECT_TRUE(tessil_test::ErrorsAre({}));
}

TEST_F(KemEncodings, PublicKeysOfTheWrongShapeAreRefused) {
  // The right length for ML-KEM-768, so the rows with a bad identifier or bad parameters cannot
  // fail on size. The 1183 and 1185 rows sit one byte either side of it.
  const Bytes pk(1184, 7);
  struct Case {
    const char* what;
    Bytes der;
    std::vector<std::pair<int, int>> errors;
  };
  const Case cases[] = {
      {"NULL parameters", spki(kOid768, pk, true), {E(6, 102)}},
      {"1183 bytes", spki(kOid768, Bytes(1183, 7)), {E(6, 137)}},
      {"1185 bytes", spki(kOid768, Bytes(1185, 7)), {E(6, 137)}},
      {"the arc alone", spki(kArc, pk), {E(6, 128), E(6, 102)}},
      {"an unassigned set", spki(oid_of(4), pk), {E(6, 128)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_public(c.der), nullptr);
    EXPECT_TRUE(tessil_test::ErrorsAre(c.errors));
    // Leaves no errors of this row for the next one to trip over.
    ERR_clear_error();
  }
}

TEST_F(KemEncodings, TheSeedFormGivesBothHalves) {
  const Bytes seed = tessil_test::from_hex(
      "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
      "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f");
  const Bytes der = pkcs8(kOid768, tagged(kSeedTag, seed));
  const std::string text = asn1parse(der);
  // 66 is the two-byte header of the [0] element plus the 64-byte seed. The element ends the
  // encoding, so the checks below can count back from der.end().
  EXPECT_NE(text.find("l=  66 prim: OCTET STRING"), std::string::npos) << text;
  // Its contents: the [0] element of 64 bytes, 80 40.
  const std::string inner = asn1parse(Bytes(der.end() - 66, der.end()));
  EXPECT_NE(inner.find("l=  64 prim: cont [ 0 ]"), std::string::npos) << inner;
  EXPECT_EQ(Bytes(der.end() - 66, der.end() - 64), Bytes({0x80, 0x40}));
  EVP_PKEY* pkey = parse_private(der);
  ASSERT_NE(pkey, nullptr);
  const Keys k = keys_from_seed(NID_MLKEM768, seed);
  EXPECT_EQ(raw(pkey, false), k.pk);
  EXPECT_EQ(raw(pkey, true), k.sk);
  // Written back in the expanded form.
  EXPECT_EQ(encode_private(pkey), pkcs8(kOid768, tagged(CBS_ASN1_OCTETSTRING, k.sk)));
  EVP_PKEY_free(pkey);
  // Bytes after the seed are not examined.
  Bytes trailing = tagged(kSeedTag, seed);
  // A lone 0x05 is a tag without a length, so a decoder that tried to read a further element here
  // would fail.
  trailing.push_back(0x05);
  pkey = parse_private(pkcs8(kOid768, trailing));
  ASSERT_NE(pkey, nullptr);
  EVP_PKEY_free(pkey);
  EXPECT_TRUE(tessil_test::ErrorsAre({}));
}

// Loads a key that has only its secret half, then checks which operations still work: raw secret
// access, writing PKCS#8 and decapsulation do, while both ways of getting the public key are
// refused.
TEST_F(KemEncodings, TheExpandedFormHoldsTheSecretKeyAlone) {
  const Keys k = keys_from_seed(NID_MLKEM768, Bytes(64, 9));
  const Bytes der = pkcs8(kOid768, tagged(CBS_ASN1_OCTETSTRING, k.sk));
  const std::string text = asn1parse(der);
  // OCTET STRING (2404 contents bytes) holding an OCTET STRING of the 2400-byte key.
  EXPECT_NE(text.find("l=2404 prim: OCTET STRING"), std::string::npos) << text;
  EXPECT_EQ(text.find("NULL"), std::string::npos) << text;
  // The inner header takes four bytes, 04 82 09 60, since 2400 is 0x0960; that makes the 2404
  // contents bytes.
  const std::string inner = asn1parse(Bytes(der.end() - 2404, der.end()));
  EXPECT_NE(inner.find("l=2400 prim: OCTET STRING"), std::string::npos) << inner;
  EVP_PKEY* pkey = parse_private(der);
  ASSERT_NE(pkey, nullptr);
  // An expanded ML-KEM secret key has the public key embedded in it, yet the decoder does not
  // extract it, so the public half stays null.
  EXPECT_EQ(pkey->pkey.kem_key->public_key, nullptr);
  EXPECT_EQ(raw(pkey, true), k.sk);
  EXPECT_TRUE(raw(pkey, false).empty());
  // The raw getter and the encoder report the same missing half with different reasons, 120 here
  // and 125 below. EXPECT_ERRORS has to take what it checks off the queue, because the test ends
  // by requiring an empty queue and never clears it.
  EXPECT_ERRORS(E(6, 120));
  EXPECT_TRUE(encode_public(pkey).empty());
  EXPECT_ERRORS(E(6, 125));
  EXPECT_EQ(encode_private(pkey), der);
  EXPECT_EQ(Bytes(der.end() - 2400, der.end()), k.sk);
  // It decapsulates what the public half encapsulates.
  EVP_PKEY* pub = EVP_PKEY_kem_new_raw_public_key(NID_MLKEM768, k.pk.data(), k.pk.size());
  EVP_PKEY_CTX* enc = EVP_PKEY_CTX_new(pub, nullptr);
  Bytes ct(1088), ss(32), ss2(32);
  // Both lengths go in as capacities. ss_len is then used again as the capacity of ss2, so it must
  // still be 32 after encapsulation.
  size_t ct_len = 1088, ss_len = 32;
  ASSERT_EQ(EVP_PKEY_encapsulate(enc, ct.data(), &ct_len, ss.data(), &ss_len), 1);
  EVP_PKEY_CTX* dec = EVP_PKEY_CTX_new(pkey, nullptr);
  ASSERT_EQ(EVP_PKEY_decapsulate(dec, ss2.data(), &ss_len, ct.data(), ct.size()), 1);
  EXPECT_EQ(ss, ss2);
  EVP_PKEY_CTX_free(dec);
  EVP_PKEY_CTX_free(enc);
  EVP_PKEY_free(pub);
  EVP_PKEY_free(pkey);
  EXPECT_TRUE(tessil_test::ErrorsAre({}));
}

TEST_F(KemEncodings, PrivateKeysOfTheWrongShapeAreRefused) {
  struct Case {
    const char* what;
    Bytes der;
    std::vector<std::pair<int, int>> errors;
  };
  // The private key's first tag selects the form, and the length is checked afterwards. The bytes
  // 80 41 00 announce 65 contents bytes but carry one, so that row is malformed DER (6, 102) and
  // not a seed of the wrong size (6, 137).
  const Case cases[] = {
      {"a 63-byte seed", pkcs8(kOid768, tagged(kSeedTag, Bytes(63, 1))), {E(6, 137)}},
      {"a 65-byte seed", pkcs8(kOid768, tagged(kSeedTag, Bytes(65, 1))), {E(6, 137)}},
      {"an expanded key one byte short", pkcs8(kOid768, tagged(CBS_ASN1_OCTETSTRING, Bytes(2399, 1))), {E(6, 137)}},
      {"NULL parameters", pkcs8(kOid768, tagged(kSeedTag, Bytes(64, 1)), true), {E(6, 102)}},
      {"an INTEGER instead of a form", pkcs8(kOid768, {0x02, 0x01, 0x00}), {E(6, 102)}},
      {"the seed and the expanded key together",
       pkcs8(kOid768, tagged(CBS_ASN1_SEQUENCE, [] {
               // Both parts have the right length for ML-KEM-768, so the refusal is due to the
               // SEQUENCE form itself, which KEM keys do not accept.
               Bytes both = tagged(CBS_ASN1_OCTETSTRING, Bytes(64, 1));
               const Bytes e = tagged(CBS_ASN1_OCTETSTRING, Bytes(2400, 1));
               both.insert(both.end(), e.begin(), e.end());
               return both;
             }())),
       {E(6, 102)}},
      {"a seed element with a bad length", pkcs8(kOid768, {0x80, 0x41, 0x00}), {E(6, 102)}},
      {"the arc alone", pkcs8(kArc, tagged(kSeedTag, Bytes(64, 1))), {E(6, 128), E(6, 102)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_private(c.der), nullptr);
    EXPECT_TRUE(tessil_test::ErrorsAre(c.errors));
    ERR_clear_error();
  }
}

TEST_F(KemEncodings, RawAccessAndComparison) {
  const Keys k512 = keys_from_seed(NID_MLKEM512, Bytes(64, 1));
  const Keys k768 = keys_from_seed(NID_MLKEM768, Bytes(64, 1));
  EVP_PKEY* a = EVP_PKEY_kem_new_raw_public_key(NID_MLKEM512, k512.pk.data(), k512.pk.size());
  EVP_PKEY* b = EVP_PKEY_kem_new_raw_public_key(NID_MLKEM768, k768.pk.data(), k768.pk.size());
  Bytes other_pk = k768.pk;
  // One flipped bit gives c the same set and length as b but a different key, which separates
  // param_cmp (1) from pub_cmp (0).
  other_pk[5] ^= 1;
  EVP_PKEY* c = EVP_PKEY_kem_new_raw_public_key(NID_MLKEM768, other_pk.data(), other_pk.size());
  // Two incomplete keys follow: set_only has a parameter set but no key material, while empty has
  // the method table and no set at all.
  EVP_PKEY* set_only = EVP_PKEY_new();
  ASSERT_EQ(EVP_PKEY_kem_set_params(set_only, NID_MLKEM768), 1);
  EVP_PKEY* empty = EVP_PKEY_new();
  evp_pkey_set_method(empty, &kem_asn1_meth);
  // Comparison gives 1 for equal, 0 for different and -2 when something needed is missing. For
  // param_cmp that is the set; pub_cmp needs the public key too, so b against set_only is 1 for
  // parameters but -2 for keys.
  EXPECT_EQ(kem_asn1_meth.param_cmp(a, b), 0);
  EXPECT_EQ(kem_asn1_meth.pub_cmp(a, b), 0);
  EXPECT_EQ(kem_asn1_meth.pub_cmp(b, a), 0);
  EXPECT_EQ(kem_asn1_meth.pub_cmp(b, c), 0);
  EXPECT_EQ(kem_asn1_meth.param_cmp(b, c), 1);
  EXPECT_EQ(kem_asn1_meth.param_cmp(a, empty), -2);
  EXPECT_EQ(kem_asn1_meth.pub_cmp(empty, a), -2);
  EXPECT_EQ(EVP_PKEY_cmp_parameters(empty, b), -2);
  EXPECT_EQ(kem_asn1_meth.pub_cmp(b, set_only), -2);
  EXPECT_EQ(kem_asn1_meth.param_cmp(b, set_only), 1);

  // Raw access: the size for a null buffer, (6, 100) for a capacity one short, (6, 120)
  // without the half, (6, 124) without a key.
  size_t len = 0;
  EXPECT_EQ(EVP_PKEY_get_raw_public_key(b, nullptr, &len), 1);
  EXPECT_EQ(len, 1184u);
  // b has no secret half, yet the size query succeeds, because the length comes from the set. Only
  // a request for the bytes themselves, further down, is refused.
  EXPECT_EQ(kem_asn1_meth.get_priv_raw(b, nullptr, &len), 1);
  EXPECT_EQ(len, 2400u);
  EXPECT_EQ(raw(b, false, 1184), k768.pk);
  EXPECT_TRUE(tessil_test::ErrorsAre({}));
  EXPECT_TRUE(raw(b, false, 1183).empty());
  EXPECT_ERRORS(E(6, 100));
  EXPECT_TRUE(raw(b, true).empty());
  EXPECT_ERRORS(E(6, 120));
  EXPECT_TRUE(raw(empty, false).empty());
  EXPECT_ERRORS(E(6, 124));
  EXPECT_TRUE(raw(empty, true).empty());
  EXPECT_ERRORS(E(6, 124));
  // Writing a key without its secret half reports 130, where raw access to the same key reported
  // 120.
  EXPECT_TRUE(encode_private(b).empty());
  EXPECT_ERRORS(E(6, 130));
  for (EVP_PKEY* p : {a, b, c, set_only, empty}) EVP_PKEY_free(p);
}

// A set without an assigned identifier (the round-3 sets carry four 0xFF bytes) has no
// encoding: writing either form is refused rather than producing invalid DER.
TEST_F(KemEncodings, ASetWithoutAnIdentifierIsNeverWritten) {
  static const uint8_t kPlaceholder[] = {0xFF, 0xFF, 0xFF, 0xFF};
  const KEM* ml_kem = KEM_find_kem_by_nid(NID_MLKEM768);
  // A copy is altered so that the shared record stays intact for other tests. The key lengths
  // remain those of ML-KEM-768.
  KEM placeholder = *ml_kem;
  placeholder.nid = 7100;
  // In an encoded identifier a set top bit means that another byte follows, so four 0xFF bytes
  // never complete a component.
  placeholder.oid = kPlaceholder;
  placeholder.oid_len = sizeof kPlaceholder;
  EVP_PKEY* pkey = EVP_PKEY_new();
  ASSERT_EQ(EVP_PKEY_kem_set_params(pkey, NID_MLKEM768), 1);
  KEM_KEY* key = pkey->pkey.kem_key;
  key->kem = &placeholder;
  const Bytes seed(64, 3);
  CBS cbs;
  CBS_init(&cbs, seed.data(), seed.size());
  // Fills both halves of the key, so the refusals below can only come from the identifier.
  ASSERT_EQ(KEM_KEY_set_raw_keypair_from_seed(key, &cbs), 1);
  EXPECT_TRUE(encode_public(pkey).empty());
  EXPECT_ERRORS(E(6, 105));
  EXPECT_TRUE(encode_private(pkey).empty());
  EXPECT_ERRORS(E(6, 105));
  // The same key under its real set is written.
  key->kem = ml_kem;
  EXPECT_FALSE(encode_public(pkey).empty());
  EXPECT_FALSE(encode_private(pkey).empty());
  EXPECT_TRUE(tessil_test::ErrorsAre({}));
  EVP_PKEY_free(pkey);
}

// Keys generated through EVP write and read back in both encodings.
TEST_F(KemEncodings, GeneratedKeysRoundTrip) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_KEM, nullptr);
  ASSERT_EQ(EVP_PKEY_CTX_kem_set_params(ctx, NID_MLKEM1024), 1);
  ASSERT_EQ(EVP_PKEY_keygen_init(ctx), 1);
  EVP_PKEY* pkey = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen(ctx, &pkey), 1);
  const Bytes priv = encode_private(pkey), pub = encode_public(pkey);
  EVP_PKEY* priv_back = parse_private(priv);
  EVP_PKEY* pub_back = parse_public(pub);
  ASSERT_NE(priv_back, nullptr);
  ASSERT_NE(pub_back, nullptr);
  EXPECT_EQ(raw(priv_back, true), raw(pkey, true));
  // Uses pub_back because priv_back was read from the expanded form and has no public half;
  // comparing that one would give -2.
  EXPECT_EQ(kem_asn1_meth.pub_cmp(pkey, pub_back), 1);
  EXPECT_EQ(encode_private(priv_back), priv);
  EVP_PKEY_free(pub_back);
  EVP_PKEY_free(priv_back);
  EVP_PKEY_free(pkey);
  EVP_PKEY_CTX_free(ctx);
  EXPECT_TRUE(tessil_test::ErrorsAre({}));
}

}  // namespace
