/*
 * Checks ML-DSA keys from their DER encodings through to signing and verifying. Most tests build
 * an encoding by hand, parse it, and compare the key's fields, or the newest queued error, with
 * values obtained by calling the ML-DSA functions directly. Signing is exercised in two ways: the
 * digest-signing calls take a whole message, while EVP_PKEY_sign and EVP_PKEY_verify take a
 * 64-byte mu. The error queue is shared state, so it is cleared before many of the calls whose
 * newest error is read. The last test runs the Wycheproof verification files through the same
 * public key parser.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/core/ml_dsa/ml_dsa.hpp"
#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/params.hpp"
#include "tessil/crypto/core/pqdsa/pqdsa.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/test/der_build.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/vectors.hpp"
#include "tessil/test/wycheproof.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::encode_private;
using tessil_test::finish;
using tessil_test::from_hex;
using tessil_test::parse_private;
using tessil_test::parse_public;
using tessil_test::pkcs8;
using tessil_test::spki;
using tessil_test::tagged;

using PqdsaKeys = tessil_test::CleanErrorQueue;

// The ML-DSA-65 identifier, 2.16.840.1.101.3.4.3.18. Only the last byte tells the sets apart:
// 0x11, 0x12 and 0x13 for 44, 65 and 87.
const Bytes kOid65 = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x12};

using tessil_test::newest_lib;
using tessil_test::newest_reason;

// One-shot message signing through the digest-signing calls, with no digest.
Bytes digest_sign(EVP_PKEY* pkey, const Bytes& msg, size_t capacity = 0) {
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  Bytes sig;
  // A failure at any step falls through to the cleanup below and returns an empty signature, with
  // the error still queued.
  if (EVP_DigestSignInit(&ctx, nullptr, nullptr, nullptr, pkey) == 1) {
    size_t len = 0;
    // The null buffer asks for the signature length without signing.
    if (EVP_DigestSign(&ctx, nullptr, &len, msg.data(), msg.size()) == 1) {
      // A capacity of 0 means the size just reported. Other values force a buffer of that size,
      // which lets a test offer one that is a byte off.
      sig.resize(capacity ? capacity : len);
      len = sig.size();
      if (EVP_DigestSign(&ctx, sig.data(), &len, msg.data(), msg.size()) != 1) sig.clear();
    }
  }
  EVP_MD_CTX_cleanup(&ctx);
  return sig;
}

// Returns the first result that is not 1, so a failed init is handed back in place of a
// verification result.
int digest_verify(EVP_PKEY* pkey, const Bytes& sig, const Bytes& msg) {
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  int ok = EVP_DigestVerifyInit(&ctx, nullptr, nullptr, nullptr, pkey);
  if (ok == 1) ok = EVP_DigestVerify(&ctx, sig.data(), sig.size(), msg.data(), msg.size());
  EVP_MD_CTX_cleanup(&ctx);
  return ok;
}

// The set travels in a key object without key material, from which the context is made. The caller
// owns the returned key, which stays null if generation fails. EXPECT is used because ASSERT
// cannot appear in a function that returns a value.
EVP_PKEY* generate(int nid) {
  EVP_PKEY* params = EVP_PKEY_new();
  EXPECT_EQ(EVP_PKEY_pqdsa_set_params(params, nid), 1);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(params, nullptr);
  EVP_PKEY* out = nullptr;
  EXPECT_EQ(EVP_PKEY_keygen_init(ctx), 1);
  EXPECT_EQ(EVP_PKEY_keygen(ctx, &out), 1);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(params);
  return out;
}

TEST_F(PqdsaKeys, TheRecordsCarryTheirSetsAndAreFoundByNumber) {
  struct Row {
    int nid;
    const char* comment;
    size_t pk, sk, sig;
  };
  for (const Row r : {Row{994, "MLDSA44", 1312, 2560, 2420}, Row{995, "MLDSA65", 1952, 4032, 3309},
                      Row{996, "MLDSA87", 2592, 4896, 4627}}) {
    const PQDSA* p = PQDSA_find_dsa_by_nid(r.nid);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->nid, r.nid);
    EXPECT_STREQ(p->comment, r.comment);
    EXPECT_EQ(p->oid_len, 9);
    // For 995 this is 0x11 + 1 = 0x12, the last byte of kOid65.
    EXPECT_EQ(p->oid[8], 0x11 + (r.nid - 994));
    EXPECT_EQ(p->public_key_len, r.pk);
    EXPECT_EQ(p->private_key_len, r.sk);
    EXPECT_EQ(p->signature_len, r.sig);
    EXPECT_EQ(p->keygen_seed_len, 32u);
    EXPECT_EQ(PQDSA_find_asn1_by_nid(r.nid), &pqdsa_asn1_meth);
  }
  // 993 is the key type shared by the sets and not a set itself; 997 is one past the last set.
  EXPECT_EQ(PQDSA_find_dsa_by_nid(993), nullptr);
  EXPECT_EQ(PQDSA_find_asn1_by_nid(997), nullptr);
  EVP_PKEY* pkey = EVP_PKEY_new();
  EXPECT_EQ(EVP_PKEY_pqdsa_set_params(pkey, 12), 0);
  EXPECT_EQ(newest_reason(), EVP_R_UNSUPPORTED_ALGORITHM);
  EVP_PKEY_free(pkey);
}

TEST_F(PqdsaKeys, TheSeedFormDecodesWholeAndWritesBackTheSameBytes) {
  const Bytes seed(32, 0x5A);
  const Bytes der = pkcs8(kOid65, tagged(CBS_ASN1_CONTEXT_SPECIFIC | 0, seed));
  EVP_PKEY* pkey = parse_private(der);
  ASSERT_NE(pkey, nullptr);
  EXPECT_EQ(EVP_PKEY_id(pkey), EVP_PKEY_PQDSA);
  const PQDSA_KEY* key = pkey->pkey.pqdsa_key;
  ASSERT_NE(key->seed, nullptr);
  ASSERT_NE(key->private_key, nullptr);
  ASSERT_NE(key->public_key, nullptr);
  Bytes pk(1952), sk(4032);
  // Expands the same seed without the EVP layer, giving independent values for both halves the
  // parser must have derived.
  ASSERT_EQ(ml_dsa_65_keypair_internal(pk.data(), sk.data(), seed.data()), 1);
  EXPECT_EQ(Bytes(key->public_key, key->public_key + 1952), pk);
  EXPECT_EQ(Bytes(key->private_key, key->private_key + 4032), sk);
  EXPECT_EQ(encode_private(pkey), der);
  // Raw access gives the expanded key, never the seed.
  size_t len = 0;
  ASSERT_EQ(pqdsa_asn1_meth.get_priv_raw(pkey, nullptr, &len), 1);
  EXPECT_EQ(len, 4032u);
  Bytes raw(len);
  ASSERT_EQ(pqdsa_asn1_meth.get_priv_raw(pkey, raw.data(), &len), 1);
  EXPECT_EQ(raw, sk);
  // The buffer is really larger; the call goes by the stated capacity, and 100 is less than the
  // 1952 bytes needed.
  len = 100;
  EXPECT_EQ(EVP_PKEY_get_raw_public_key(pkey, raw.data(), &len), 0);
  EXPECT_EQ(newest_reason(), EVP_R_BUFFER_TOO_SMALL);
  EVP_PKEY_free(pkey);
}

TEST_F(PqdsaKeys, TheExpandedFormSignsAndVerifiesButCannotBeWritten) {
  const Bytes seed(32, 0x11);
  Bytes pk(1952), sk(4032);
  ASSERT_EQ(ml_dsa_65_keypair_internal(pk.data(), sk.data(), seed.data()), 1);
  EVP_PKEY* pkey = parse_private(pkcs8(kOid65, tagged(CBS_ASN1_OCTETSTRING, sk)));
  ASSERT_NE(pkey, nullptr);
  EXPECT_EQ(Bytes(pkey->pkey.pqdsa_key->public_key, pkey->pkey.pqdsa_key->public_key + 1952), pk)
      << "the public key is recomputed";
  // The seed cannot be derived back from the expanded key, which is why writing this key fails
  // further down.
  EXPECT_EQ(pkey->pkey.pqdsa_key->seed, nullptr);
  const Bytes msg = {'m', 's', 'g'};
  const Bytes sig = digest_sign(pkey, msg);
  ASSERT_EQ(sig.size(), 3309u);
  EXPECT_EQ(digest_verify(pkey, sig, msg), 1);
  EXPECT_EQ(ml_dsa_65_verify(pk.data(), sig.data(), sig.size(), msg.data(), msg.size(), nullptr, 0), 1)
      << "the one-shot path signs the message itself with an empty context";
  // Ensures that the reason read next was raised by encode_private.
  ERR_clear_error();
  EXPECT_TRUE(encode_private(pkey).empty());
  EXPECT_EQ(newest_reason(), EVP_R_NOT_A_PRIVATE_KEY);

  // One bit of the stored tr flipped: refused.
  Bytes bad = sk;
  // An ML-DSA secret key starts with two 32-byte fields, so the 64-byte tr begins at offset 64 and
  // this changes its fourth byte. tr is a hash of the public key and no longer matches the
  // recomputed one.
  bad[64 + 3] ^= 0x04;
  ERR_clear_error();
  EXPECT_EQ(parse_private(pkcs8(kOid65, tagged(CBS_ASN1_OCTETSTRING, bad))), nullptr);
  EXPECT_EQ(newest_reason(), EVP_R_DECODE_ERROR);
  EVP_PKEY_free(pkey);
}

TEST_F(PqdsaKeys, TheCombinedFormMustAgreeWithItself) {
  const Bytes seed(32, 0x22), other(32, 0x23);
  Bytes pk(1952), sk(4032);
  ASSERT_EQ(ml_dsa_65_keypair_internal(pk.data(), sk.data(), seed.data()), 1);
  // Pairs any given seed with the one expanded key in sk, so a call can produce a matching or a
  // mismatched pair.
  auto both = [&](const Bytes& s) {
    return pkcs8(kOid65, tagged(CBS_ASN1_SEQUENCE, [&] {
                   Bytes c = tagged(CBS_ASN1_OCTETSTRING, s);
                   const Bytes e = tagged(CBS_ASN1_OCTETSTRING, sk);
                   c.insert(c.end(), e.begin(), e.end());
                   return c;
                 }()));
  };
  EVP_PKEY* pkey = parse_private(both(seed));
  ASSERT_NE(pkey, nullptr);
  EXPECT_EQ(Bytes(pkey->pkey.pqdsa_key->seed, pkey->pkey.pqdsa_key->seed + 32), seed);
  EVP_PKEY_free(pkey);

  struct Row {
    const char* name;
    Bytes der;
    int reason;
  };
  // The foreign seed has the right 32 bytes, so only its disagreement with the expanded key can
  // cause the refusal. Wrong lengths are reported differently, as an invalid buffer size.
  const Row rows[] = {
      {"a foreign seed", both(other), EVP_R_DECODE_ERROR},
      {"a 31-byte seed", both(Bytes(31, 0x22)), EVP_R_INVALID_BUFFER_SIZE},
      {"a 31-byte seed form", pkcs8(kOid65, tagged(CBS_ASN1_CONTEXT_SPECIFIC | 0, Bytes(31, 1))), EVP_R_INVALID_BUFFER_SIZE},
      {"an expanded key one byte short", pkcs8(kOid65, tagged(CBS_ASN1_OCTETSTRING, Bytes(4031, 1))), EVP_R_INVALID_BUFFER_SIZE},
      {"NULL parameters", pkcs8(kOid65, tagged(CBS_ASN1_CONTEXT_SPECIFIC | 0, seed), true), EVP_R_DECODE_ERROR},
      {"an INTEGER instead of a form", pkcs8(kOid65, {0x02, 0x01, 0x00}), EVP_R_DECODE_ERROR},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ERR_clear_error();
    EXPECT_EQ(parse_private(r.der), nullptr);
    EXPECT_EQ(newest_lib(), ERR_LIB_EVP);
    EXPECT_EQ(newest_reason(), r.reason);
  }
}

TEST_F(PqdsaKeys, PublicKeysOfTheWrongShapeAreRefused) {
  const Bytes oid87 = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x13};
  // Filler bytes are accepted as a key: parsing checks the length, not where the bytes came from.
  EVP_PKEY* good = parse_public(spki(oid87, Bytes(2592, 7)));
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(EVP_PKEY_size(good), 4627);
  // 8 * 2592 = 20736, the bits of the encoded public key, while the size above is the signature
  // length.
  EXPECT_EQ(EVP_PKEY_bits(good), 20736);
  EVP_PKEY_free(good);
  EXPECT_EQ(parse_public(spki(oid87, Bytes(2591, 7))), nullptr);
  EXPECT_EQ(newest_reason(), EVP_R_INVALID_BUFFER_SIZE);
  ERR_clear_error();
  EXPECT_EQ(parse_public(spki(oid87, Bytes(2592, 7), true)), nullptr);
  EXPECT_EQ(newest_reason(), EVP_R_DECODE_ERROR);
  // The arc itself names no set.
  ERR_clear_error();
  // Dropping the last byte leaves the eight-byte arc. The key has the right length for ML-DSA-65,
  // so the identifier alone is at fault.
  EXPECT_EQ(parse_public(spki(Bytes(kOid65.begin(), kOid65.end() - 1), Bytes(1952, 7))), nullptr);
  EXPECT_EQ(newest_reason(), EVP_R_DECODE_ERROR);
}

TEST_F(PqdsaKeys, SigningAndVerifyingFollowTheirChecks) {
  EVP_PKEY* pkey = generate(994);
  ASSERT_NE(pkey, nullptr);
  EXPECT_EQ(EVP_PKEY_size(pkey), 2420);
  EXPECT_EQ(EVP_PKEY_bits(pkey), 10496);
  const Bytes msg = {'x'};
  EXPECT_EQ(digest_sign(pkey, msg).size(), 2420u) << "a null buffer asks the size: 2420";
  // The capacity must match exactly: one byte too many is refused as well, and with the same
  // reason as one too few.
  for (const size_t wrong : {2419u, 2421u}) {
    ERR_clear_error();
    EXPECT_TRUE(digest_sign(pkey, msg, wrong).empty()) << wrong;
    EXPECT_EQ(newest_reason(), EVP_R_BUFFER_TOO_SMALL);
  }
  Bytes sig = digest_sign(pkey, msg);
  EXPECT_EQ(digest_verify(pkey, sig, msg), 1);
  sig.back() ^= 1;
  ERR_clear_error();
  EXPECT_EQ(digest_verify(pkey, sig, msg), 0);
  EXPECT_EQ(newest_reason(), EVP_R_INVALID_SIGNATURE);
  ERR_clear_error();
  // The signature is now 2419 bytes. A wrong length counts as an invalid signature, not as a
  // buffer error.
  sig.pop_back();
  EXPECT_EQ(digest_verify(pkey, sig, msg), 0);
  EXPECT_EQ(newest_reason(), EVP_R_INVALID_SIGNATURE);

  // mu through EVP_PKEY_sign and EVP_PKEY_verify: only 64 bytes, refused unread otherwise.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  ASSERT_EQ(EVP_PKEY_sign_init(ctx), 1);
  // Any 64 bytes will do, since signing takes mu as given and does not hash a message.
  const Bytes mu(64, 0x33);
  Bytes mu_sig(2420);
  size_t len = mu_sig.size();
  ASSERT_EQ(EVP_PKEY_sign(ctx, mu_sig.data(), &len, mu.data(), mu.size()), 1);
  const PQDSA_KEY* key = pkey->pkey.pqdsa_key;
  // Verified by the ML-DSA function directly, which shows that EVP_PKEY_sign used mu as it stood
  // and did not treat it as a message.
  EXPECT_EQ(ml_dsa_extmu_44_verify(key->public_key, mu_sig.data(), len, mu.data(), 64), 1);
  // 65 is more than mu holds, so the length has to be rejected before any byte is read.
  for (const size_t wrong : {63u, 65u}) {
    ERR_clear_error();
    // len is the capacity on entry and may be changed by a call, so it is set again for each
    // attempt.
    len = mu_sig.size();
    EXPECT_EQ(EVP_PKEY_sign(ctx, mu_sig.data(), &len, mu.data(), wrong), 0);
    EXPECT_EQ(newest_reason(), EVP_R_INVALID_BUFFER_SIZE);
  }
  ASSERT_EQ(EVP_PKEY_verify_init(ctx), 1);
  EXPECT_EQ(EVP_PKEY_verify(ctx, mu_sig.data(), 2420, mu.data(), 64), 1);
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_verify(ctx, mu_sig.data(), 2420, mu.data(), 63), 0);
  EXPECT_EQ(newest_reason(), EVP_R_INVALID_BUFFER_SIZE);
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_verify(ctx, nullptr, 2420, mu.data(), 64), 0);
  EXPECT_EQ(newest_reason(), EVP_R_MISSING_PARAMETERS);
  EVP_PKEY_CTX_free(ctx);

  // A public key signs nothing.
  Bytes pub(1312);
  size_t pub_len = pub.size();
  ASSERT_EQ(EVP_PKEY_get_raw_public_key(pkey, pub.data(), &pub_len), 1);
  EVP_PKEY* public_only = parse_public(spki({0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x11}, pub));
  ASSERT_NE(public_only, nullptr);
  ERR_clear_error();
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(public_only, nullptr);
  // Initialising for signing succeeds with a public key alone; the missing private key is reported
  // only when signing is attempted.
  ASSERT_EQ(EVP_PKEY_sign_init(pctx), 1);
  len = mu_sig.size();
  EXPECT_EQ(EVP_PKEY_sign(pctx, mu_sig.data(), &len, mu.data(), 64), 0);
  EXPECT_EQ(newest_reason(), EVP_R_NO_KEY_SET);
  EVP_PKEY_CTX_free(pctx);
  EVP_PKEY_free(public_only);
  EVP_PKEY_free(pkey);
}

// A key object with a set but no key material verifies nothing, and says why.
TEST_F(PqdsaKeys, AKeyWithoutAPublicKeyDoesNotVerify) {
  EVP_PKEY* pkey = EVP_PKEY_new();
  ASSERT_EQ(EVP_PKEY_pqdsa_set_params(pkey, 995), 1);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  ASSERT_EQ(EVP_PKEY_verify_init(ctx), 1);
  // Both lengths are right for set 995, so the refusal can only come from the missing public key.
  const Bytes sig(3309), mu(64);
  EXPECT_EQ(EVP_PKEY_verify(ctx, sig.data(), sig.size(), mu.data(), mu.size()), 0);
  EXPECT_EQ(newest_reason(), EVP_R_NO_KEY_SET);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pkey);
}

// Comparing keys of different sets reads only what both have (the asan build would see an
// over-read of the larger set's length); a missing key compares as -2.
TEST_F(PqdsaKeys, ComparisonChecksSetsAndKeysFirst) {
  EVP_PKEY* a = generate(996);
  EVP_PKEY* b = generate(994);
  size_t len = 2592;
  Bytes pub(len);
  ASSERT_EQ(EVP_PKEY_get_raw_public_key(a, pub.data(), &len), 1);
  // Rebuilds the public half of a as a separate object, so equality must come from the key bytes
  // and not from a shared pointer.
  EVP_PKEY* a2 = parse_public(spki({0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x13}, pub));
  EVP_PKEY* empty = EVP_PKEY_new();
  // This key has a key object and a set but no public key, so the -2 results below come from the
  // missing half. The two calls cover it on either side.
  ASSERT_EQ(EVP_PKEY_pqdsa_set_params(empty, 996), 1);
  EXPECT_EQ(pqdsa_asn1_meth.pub_cmp(a, a2), 1);
  EXPECT_EQ(pqdsa_asn1_meth.pub_cmp(a, b), 0);
  EXPECT_EQ(pqdsa_asn1_meth.pub_cmp(b, a), 0);
  EXPECT_EQ(pqdsa_asn1_meth.pub_cmp(a, empty), -2);
  EXPECT_EQ(pqdsa_asn1_meth.pub_cmp(empty, a), -2);
  for (EVP_PKEY* k : {a, b, a2, empty}) EVP_PKEY_free(k);
}

TEST_F(PqdsaKeys, GeneratedKeysWriteAndReadBack) {
  EVP_PKEY* pkey = generate(995);
  ASSERT_NE(pkey, nullptr);
  const Bytes der = encode_private(pkey);
  ASSERT_FALSE(der.empty());
  EVP_PKEY* back = parse_private(der);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(pqdsa_asn1_meth.pub_cmp(pkey, back), 1);
  CBB cbb;
  // 64 is only the starting capacity; the buffer grows to hold the much longer public key
  // encoding.
  CBB_init(&cbb, 64);
  ASSERT_EQ(pqdsa_asn1_meth.pub_encode(&cbb, pkey), 1);
  const Bytes spki_der = finish(&cbb);
  EVP_PKEY* pub = parse_public(spki_der);
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(pqdsa_asn1_meth.pub_cmp(pkey, pub), 1);
  const Bytes msg = {1, 2, 3};
  // Signs with the key read from PKCS#8 and verifies with the one read from SubjectPublicKeyInfo,
  // so both encodings must describe the same pair.
  EXPECT_EQ(digest_verify(pub, digest_sign(back, msg), msg), 1);
  for (EVP_PKEY* k : {pkey, back, pub}) EVP_PKEY_free(k);
}

TEST_F(PqdsaKeys, WycheproofVerificationThroughSubjectPublicKeyInfo) {
  for (const int set : {44, 65, 87}) {
    const std::string name = "mldsa_" + std::to_string(set) + "_verify_test.json";
    const auto doc = tessil_test::read_wycheproof(name);
    ASSERT_FALSE(doc.is_discarded()) << name;
    int checked = 0;
    for (const auto& group : doc["testGroups"]) {
      const Bytes der = from_hex(group["publicKeyDer"].get<std::string>());
      ERR_clear_error();
      // One key serves the whole group. Some groups carry a malformed key on purpose, so null is
      // not a failure in itself.
      EVP_PKEY* pkey = parse_public(der);
      for (const auto& t : group["tests"]) {
        SCOPED_TRACE(name + " case " + std::to_string(t["tcId"].get<int>()) + " " + t["comment"].get<std::string>());
        // Counted before the skips below, so the total matches the file's own number even for
        // cases that are not run.
        ++checked;
        const bool valid = t["result"] == "valid";
        if (pkey == nullptr) {
          // A refused key is acceptable only if none of the group's cases is marked valid.
          EXPECT_FALSE(valid) << "a valid case's key was refused";
          continue;
        }
        if (!t.contains("msg") || t.contains("ctx")) {
          // Contexts and external mu are not reachable through the one-shot path.
          continue;
        }
        const Bytes msg = from_hex(t["msg"].get<std::string>());
        const Bytes sig = from_hex(t["sig"].get<std::string>());
        EXPECT_EQ(digest_verify(pkey, sig, msg), valid ? 1 : 0);
        // Invalid signatures are expected to queue errors, which must not build up from case to
        // case.
        ERR_clear_error();
      }
      // Also reached with null when the key was refused; freeing null does nothing.
      EVP_PKEY_free(pkey);
    }
    EXPECT_EQ(checked, doc["numberOfTests"].get<int>());
  }
}

}  // namespace
