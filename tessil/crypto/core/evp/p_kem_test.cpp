// The KEM key type 970: its records, its key contexts and operations, and the client and server
// roads of a key share through the EVP entry points.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/core/kem/kem.hpp"
#include "tessil/crypto/core/ml_kem/ml_kem.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/kyber/kem_kyber.hpp"
#include "tessil/test/der_build.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/vectors.hpp"
#include "tessil/test/wycheproof.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::from_hex;
using tessil_test::to_hex;

using KemKeys = tessil_test::CleanErrorQueue;

// Expected errors are written as (library, reason) pairs. Library 6 is the EVP layer; for example,
// (6, 124) is the pair the EVP code pushes when no parameter set is known.
constexpr std::pair<int, int> E(int lib, int reason) { return {lib, reason}; }

// Byte lengths expected of one parameter set: public key, secret key and ciphertext. The shared
// secret has no field because it is 32 bytes for all three sets.
struct Set {
  int nid;
  const char* name;
  size_t pk, sk, ct;
};
// The order matters: RecordsAndLookups uses the index for the last OID byte and for the comment
// string. In each row sk is 2 * pk + 32, for example 2 * 1184 + 32 = 2400. In the last row pk and
// ct are both 1568, so that row alone can't show the two being swapped.
constexpr Set kSets[] = {
    {NID_MLKEM512, "ML-KEM-512", 800, 1632, 768},
    {NID_MLKEM768, "ML-KEM-768", 1184, 2400, 1088},
    {NID_MLKEM1024, "ML-KEM-1024", 1568, 3168, 1568},
};

// A KEM context of the set `nid`, made from the key type alone.
EVP_PKEY_CTX* context_for(int nid) {
  // EXPECT is used because the ASSERT macros need a function returning void. The caller owns the
  // returned context and frees it.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_KEM, nullptr);
  EXPECT_NE(ctx, nullptr);
  EXPECT_EQ(EVP_PKEY_CTX_kem_set_params(ctx, nid), 1);
  return ctx;
}

// Random key generation through the public entry points. The pointer starts null and keygen stores
// a new object in it, which the caller frees.
EVP_PKEY* generate(int nid) {
  EVP_PKEY_CTX* ctx = context_for(nid);
  EVP_PKEY* pkey = nullptr;
  EXPECT_EQ(EVP_PKEY_keygen_init(ctx), 1);
  EXPECT_EQ(EVP_PKEY_keygen(ctx, &pkey), 1);
  EVP_PKEY_CTX_free(ctx);
  return pkey;
}

// A key from a 64-byte seed through the seeded key-generation slot; null on failure.
EVP_PKEY* generate_from_seed(int nid, const Bytes& seed) {
  // The slot is called directly through the method table, so no keygen_init comes first, and the
  // target object has to be made here. A refusal leaves its error in the queue: a seed of the
  // wrong length gives null plus (6, 133), which the Wycheproof test looks for.
  EVP_PKEY_CTX* ctx = context_for(nid);
  EVP_PKEY* pkey = EVP_PKEY_new();
  size_t seed_len = seed.size();
  // The slot gets a copy, so the caller's const seed is not handed to it.
  Bytes copy = seed;
  if (ctx->pmeth->keygen_deterministic(ctx, pkey, copy.data(), &seed_len) != 1) {
    EVP_PKEY_free(pkey);
    pkey = nullptr;
  }
  EVP_PKEY_CTX_free(ctx);
  return pkey;
}

// Two calls: with a null buffer the first reports the length, the second fills a buffer of that
// size.
Bytes raw_public(const EVP_PKEY* pkey) {
  size_t len = 0;
  EXPECT_EQ(EVP_PKEY_get_raw_public_key(pkey, nullptr, &len), 1);
  Bytes out(len);
  EXPECT_EQ(EVP_PKEY_get_raw_public_key(pkey, out.data(), &len), 1);
  return out;
}

// Decapsulation with the key's context; empty on failure.
Bytes decapsulate(EVP_PKEY* pkey, const Bytes& ct) {
  // Errors stay in the queue for the caller to check. Empty means a refusal, such as a wrong
  // ciphertext length; ML-KEM answers an altered ciphertext of the right length with a different
  // secret, not with a failure.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  Bytes ss(32);
  size_t ss_len = ss.size();
  if (EVP_PKEY_decapsulate(ctx, ss.data(), &ss_len, ct.data(), ct.size()) != 1) ss.clear();
  EVP_PKEY_CTX_free(ctx);
  return ss;
}

// Both members are emptied together on failure, so a test need only look at ct.
struct Encapsulation {
  Bytes ct, ss;
};
// Seeded encapsulation to the key through its slot; empty on failure.
Encapsulation encapsulate_with(EVP_PKEY* pkey, const Bytes& m, size_t ct_size) {
  // The caller passes ct_size because the slot needs a ciphertext buffer of full size. The seed
  // length goes in by pointer, since the same argument returns the wanted length in a size query.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  Encapsulation out{Bytes(ct_size), Bytes(32)};
  size_t ct_len = ct_size, ss_len = 32, seed_len = m.size();
  if (ctx->pmeth->encapsulate_deterministic(ctx, out.ct.data(), &ct_len, out.ss.data(), &ss_len,
                                            m.data(), &seed_len) != 1) {
    out = {};
  }
  EVP_PKEY_CTX_free(ctx);
  return out;
}

// Lookup by identifier: unknown numbers and the key type itself give null without pushing an
// error, as the empty queue at the end shows.
TEST_F(KemKeys, RecordsAndLookups) {
  EXPECT_EQ(KEM_find_kem_by_nid(971), nullptr);  // "KYBER512", not a round-3 set
  EXPECT_EQ(KEM_find_kem_by_nid(EVP_PKEY_KEM), nullptr);
  EXPECT_EQ(KEM_find_kem_by_nid(0), nullptr);
  EXPECT_EQ(KEM_find_kem_by_nid(NID_KYBER512_R3), get_legacy_kem_kyber512_r3());
  EXPECT_EQ(KEM_find_kem_by_nid(NID_KYBER768_R3), get_legacy_kem_kyber768_r3());
  EXPECT_EQ(KEM_find_kem_by_nid(NID_KYBER1024_R3), get_legacy_kem_kyber1024_r3());
  // The round-3 Kyber identifiers have a KEM record but no ASN.1 method; of the identifiers tried
  // here, the three ML-KEM sets are the ones that have both.
  for (int nid : {NID_KYBER512_R3, NID_KYBER768_R3, NID_KYBER1024_R3, 987, 991, EVP_PKEY_KEM}) {
    EXPECT_EQ(KEM_find_asn1_by_nid(nid), nullptr) << nid;
  }
  // The trailing space belongs to each string, and the comparison below is exact.
  const char* comments[] = {"MLKEM512 ", "MLKEM768 ", "MLKEM1024 "};
  for (size_t i = 0; i < 3; ++i) {
    const Set& s = kSets[i];
    SCOPED_TRACE(s.name);
    EXPECT_EQ(KEM_find_asn1_by_nid(s.nid), &kem_asn1_meth);
    const KEM* kem = KEM_find_kem_by_nid(s.nid);
    ASSERT_NE(kem, nullptr);
    // A second lookup has to return the same address, because other code and tests compare records
    // by pointer.
    EXPECT_EQ(kem, KEM_find_kem_by_nid(s.nid));
    EXPECT_EQ(kem->nid, s.nid);
    // The OID is stored as content bytes, without tag and length. The sets differ in the last byte
    // alone: ML-KEM-768, at index 1, ends in 0x02.
    EXPECT_EQ(Bytes(kem->oid, kem->oid + kem->oid_len),
              Bytes({0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, static_cast<uint8_t>(i + 1)}));
    EXPECT_STREQ(kem->comment, comments[i]);
    EXPECT_EQ(kem->public_key_len, s.pk);
    EXPECT_EQ(kem->secret_key_len, s.sk);
    EXPECT_EQ(kem->ciphertext_len, s.ct);
    EXPECT_EQ(kem->shared_secret_len, 32u);
    // The seeded operations measure their seeds against these two lengths, so 63 and 31 bytes are
    // the nearest short seeds that must be refused.
    EXPECT_EQ(kem->keygen_seed_len, 64u);
    EXPECT_EQ(kem->encaps_seed_len, 32u);
    ASSERT_NE(kem->method, nullptr);
  }
  EXPECT_EQ(evp_pkey_meth_find(EVP_PKEY_KEM), EVP_PKEY_kem_pkey_meth());
  EXPECT_EQ(evp_pkey_asn1_find(EVP_PKEY_KEM), &kem_asn1_meth);
  // The operation table holds exactly the KEM slots.
  const EVP_PKEY_METHOD* m = EVP_PKEY_kem_pkey_meth();
  EXPECT_EQ(m->pkey_id, EVP_PKEY_KEM);
  EXPECT_TRUE(m->init && m->cleanup && m->keygen && m->keygen_deterministic &&
              m->encapsulate_deterministic && m->encapsulate && m->decapsulate);
  // Empty slots matter as much as filled ones. With no copy and no derive slot, the next test
  // expects EVP_PKEY_CTX_dup to return null and EVP_PKEY_derive_init to fail with (6, 125).
  EXPECT_FALSE(m->copy || m->sign || m->sign_message || m->verify || m->verify_message ||
               m->derive || m->ctrl || m->ctrl_str || m->encrypt || m->decrypt || m->paramgen);
  EXPECT_TRUE(tessil_test::ErrorsAre({}));
}

// Follows one context from having no set, through refused choices, to a working key generation,
// then looks at a context made from the resulting key.
TEST_F(KemKeys, ContextsOfTheKeyType) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_KEM, nullptr);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(EVP_PKEY_CTX_dup(ctx), nullptr);
  EXPECT_EQ(EVP_PKEY_derive_init(ctx), 0);
  EXPECT_ERRORS(E(6, 125));
  // No set chosen and no key object: nothing can run.
  EVP_PKEY* pkey = nullptr;
  // Initialisation succeeds without a set; the missing set is reported when keygen runs.
  ASSERT_EQ(EVP_PKEY_keygen_init(ctx), 1);
  EXPECT_EQ(EVP_PKEY_keygen(ctx, &pkey), 0);
  EXPECT_ERRORS(E(6, 124));
  size_t ct_len = 0, ss_len = 0;
  // Even a size query needs a set, since the lengths come from its record.
  EXPECT_EQ(EVP_PKEY_encapsulate(ctx, nullptr, &ct_len, nullptr, &ss_len), 0);
  EXPECT_ERRORS(E(6, 124));
  // Neither 4 nor 995 names a KEM. The refusals must leave the context usable, because the same
  // one is given a valid set below.
  EXPECT_EQ(EVP_PKEY_CTX_kem_set_params(ctx, 4), 0);
  EXPECT_ERRORS(E(6, 128));
  EXPECT_EQ(EVP_PKEY_CTX_kem_set_params(ctx, 995), 0);
  EXPECT_ERRORS(E(6, 128));
  EXPECT_EQ(EVP_PKEY_CTX_kem_set_params(nullptr, NID_MLKEM768), 0);
  EXPECT_ERRORS(E(6, 67));
  ASSERT_EQ(EVP_PKEY_CTX_kem_set_params(ctx, NID_MLKEM768), 1);
  // No second keygen_init is needed: the one above still holds after the failed calls in between.
  ASSERT_EQ(EVP_PKEY_keygen(ctx, &pkey), 1);
  EXPECT_EQ(EVP_PKEY_id(pkey), EVP_PKEY_KEM);
  // The generic size and bit count are 0 for KEM keys, so callers have to get buffer lengths from
  // the size queries.
  EXPECT_EQ(EVP_PKEY_size(pkey), 0);
  EXPECT_EQ(EVP_PKEY_bits(pkey), 0);
  EVP_PKEY_CTX_free(ctx);

  // A context made from a key takes its set from the key and refuses another.
  EVP_PKEY_CTX* from_key = EVP_PKEY_CTX_new(pkey, nullptr);
  ASSERT_NE(from_key, nullptr);
  EXPECT_EQ(EVP_PKEY_CTX_kem_set_params(from_key, NID_MLKEM512), 0);
  EXPECT_ERRORS(E(6, 114));
  // The refused choice must not be stored. The context's own set stays null, so the query below
  // still answers from the key with 1088 bytes, not the 768 of ML-KEM-512.
  EXPECT_EQ(static_cast<KEM_PKEY_CTX*>(from_key->data)->kem, nullptr);
  EXPECT_EQ(EVP_PKEY_encapsulate(from_key, nullptr, &ct_len, nullptr, &ss_len), 1);
  EXPECT_EQ(ct_len, 1088u);
  EXPECT_EQ(ss_len, 32u);
  EVP_PKEY_CTX_free(from_key);
  EVP_PKEY_free(pkey);

  // Another key type's context data is never taken for a KEM context's.
  EVP_PKEY_CTX* hmac = EVP_PKEY_CTX_new_id(EVP_PKEY_HMAC, nullptr);
  ASSERT_NE(hmac, nullptr);
  EXPECT_EQ(EVP_PKEY_CTX_kem_set_params(hmac, NID_MLKEM768), 0);
  EXPECT_ERRORS(E(6, 125));
  EVP_PKEY_CTX_free(hmac);
}

// First the size queries, then a table of bad calls on the same context and buffers, and last a
// check that none of those calls wrote anything.
TEST_F(KemKeys, SizeQueriesAndRefusedBuffers) {
  EVP_PKEY* pkey = generate(NID_MLKEM768);
  ASSERT_NE(pkey, nullptr);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  const EVP_PKEY_METHOD* m = ctx->pmeth;
  // The ciphertext buffer has one byte more than ML-KEM-768 needs, so the 1089-byte call stays
  // inside it. The fill values 0xC7 and 0x55 make a stray write visible.
  Bytes ct(1089, 0xC7), ss(32, 0x55), seed(32, 3);
  size_t ct_len = 0, ss_len = 0, seed_len = 0;

  EXPECT_EQ(EVP_PKEY_encapsulate(ctx, nullptr, &ct_len, nullptr, &ss_len), 1);
  EXPECT_EQ(ct_len, 1088u);
  EXPECT_EQ(ss_len, 32u);
  ss_len = 0;
  // With a null output the ciphertext length is not judged, so 5 is accepted here although a real
  // decapsulation needs 1088.
  EXPECT_EQ(EVP_PKEY_decapsulate(ctx, nullptr, &ss_len, ct.data(), 5), 1);
  EXPECT_EQ(ss_len, 32u);
  EVP_PKEY* out = EVP_PKEY_new();
  // A null seed turns the call into a query for the seed length.
  EXPECT_EQ(m->keygen_deterministic(ctx, out, nullptr, &seed_len), 1);
  EXPECT_EQ(seed_len, 64u);
  EXPECT_EQ(EVP_PKEY_id(out), EVP_PKEY_NONE);  // a size query makes no key
  // Cleared so that values left by the earlier queries can't satisfy the checks below.
  ct_len = ss_len = seed_len = 0;
  EXPECT_EQ(m->encapsulate_deterministic(ctx, nullptr, &ct_len, nullptr, &ss_len, nullptr, &seed_len), 1);
  EXPECT_EQ(ct_len, 1088u);
  EXPECT_EQ(ss_len, 32u);
  EXPECT_EQ(seed_len, 32u);
  EXPECT_TRUE(tessil_test::ErrorsAre({}));

  // Each row holds its call as a function, so that it runs inside the loop, where its return value
  // and error can be checked one at a time.
  struct Refusal {
    const char* what;
    std::function<int()> call;
    std::pair<int, int> error;
  };
  // In C++ an assignment yields the variable itself, so &(ss_len = 32) sets the length and passes
  // its address at the moment the row runs. The lambdas capture by reference and share these
  // lengths, so a row whose result depends on a length sets it itself instead of relying on the
  // row before.
  const Refusal refusals[] = {
      {"decapsulate 1087", [&] { return EVP_PKEY_decapsulate(ctx, ss.data(), &(ss_len = 32), ct.data(), 1087); }, E(6, 137)},
      {"decapsulate 1089", [&] { return EVP_PKEY_decapsulate(ctx, ss.data(), &(ss_len = 32), ct.data(), 1089); }, E(6, 137)},
      {"decapsulate into 31", [&] { return EVP_PKEY_decapsulate(ctx, ss.data(), &(ss_len = 31), ct.data(), 1088); }, E(6, 137)},
      {"decapsulate, null length", [&] { return EVP_PKEY_decapsulate(ctx, ss.data(), nullptr, ct.data(), 1088); }, E(6, 67)},
      {"decapsulate, null ciphertext", [&] { return EVP_PKEY_decapsulate(ctx, ss.data(), &(ss_len = 32), nullptr, 1088); }, E(6, 67)},
      {"encapsulate, null ciphertext length", [&] { return EVP_PKEY_encapsulate(ctx, ct.data(), nullptr, ss.data(), &ss_len); }, E(6, 67)},
      {"encapsulate, null secret length", [&] { return EVP_PKEY_encapsulate(ctx, ct.data(), &ct_len, ss.data(), nullptr); }, E(6, 67)},
      {"encapsulate, one buffer", [&] { return EVP_PKEY_encapsulate(ctx, ct.data(), &(ct_len = 1088), nullptr, &(ss_len = 32)); }, E(6, 118)},
      {"encapsulate into 1087", [&] { return EVP_PKEY_encapsulate(ctx, ct.data(), &(ct_len = 1087), ss.data(), &(ss_len = 32)); }, E(6, 100)},
      {"encapsulate into 31", [&] { return EVP_PKEY_encapsulate(ctx, ct.data(), &(ct_len = 1088), ss.data(), &(ss_len = 31)); }, E(6, 100)},
      {"seeded keygen, null length", [&] { return m->keygen_deterministic(ctx, out, seed.data(), nullptr); }, E(6, 67)},
      {"seeded keygen, 63 bytes", [&] { return m->keygen_deterministic(ctx, out, seed.data(), &(seed_len = 63)); }, E(6, 133)},
      {"seeded encaps, seed without outputs", [&] { return m->encapsulate_deterministic(ctx, nullptr, &ct_len, nullptr, &ss_len, seed.data(), &seed_len); }, E(6, 118)},
      {"seeded encaps, no seed", [&] { return m->encapsulate_deterministic(ctx, ct.data(), &(ct_len = 1088), ss.data(), &(ss_len = 32), nullptr, &(seed_len = 32)); }, E(6, 118)},
      {"seeded encaps, null seed length", [&] { return m->encapsulate_deterministic(ctx, ct.data(), &ct_len, ss.data(), &ss_len, seed.data(), nullptr); }, E(6, 67)},
      {"seeded encaps into 1087", [&] { return m->encapsulate_deterministic(ctx, ct.data(), &(ct_len = 1087), ss.data(), &(ss_len = 32), seed.data(), &(seed_len = 32)); }, E(6, 100)},
      {"seeded encaps, 31-byte seed", [&] { return m->encapsulate_deterministic(ctx, ct.data(), &(ct_len = 1088), ss.data(), &(ss_len = 32), seed.data(), &(seed_len = 31)); }, E(6, 133)},
      {"seeded keygen, no context", [&] { return m->keygen_deterministic(nullptr, out, seed.data(), &seed_len); }, E(14, 67)},
      {"keygen, no context", [&] { return m->keygen(nullptr, out); }, E(14, 67)},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    // The refusal is exactly 0, and each row expects the one error listed with it.
    EXPECT_EQ(r.call(), 0);
    EXPECT_ERRORS(r.error);
  }
  // Nothing was written by any of them.
  EXPECT_EQ(ss, Bytes(32, 0x55));
  // The encapsulation rows would have written here; the decapsulation rows just read it.
  EXPECT_EQ(ct, Bytes(1089, 0xC7));
  EXPECT_EQ(EVP_PKEY_id(out), EVP_PKEY_NONE);
  // Lengths are written only on success.
  ct_len = 5000;
  ss_len = 31;
  // A ciphertext length above 1088 is acceptable, so the refusal comes from the 31-byte secret.
  // Success would have replaced 5000 by 1088; the unchanged value shows that the first length is
  // not written before the second is checked.
  EXPECT_EQ(EVP_PKEY_encapsulate(ctx, ct.data(), &ct_len, ss.data(), &ss_len), 0);
  EXPECT_EQ(ct_len, 5000u);
  EXPECT_EQ(ss_len, 31u);
  EXPECT_ERRORS(E(6, 100));
  EVP_PKEY_free(out);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pkey);
}

// Operations check the key object and the half they need.
TEST_F(KemKeys, KeyObjectsAndTheirHalves) {
  // The cases go from least to most present: a set without a key object gives (6, 126), a key
  // object lacking the needed half gives (6, 120). All buffers have the right size, so no length
  // check can be the cause.
  Bytes ct(1088), ss(32), seed(32, 1);
  size_t ct_len = 1088, ss_len = 32, seed_len = 32;
  // A set but no key object.
  EVP_PKEY_CTX* ctx = context_for(NID_MLKEM768);
  EXPECT_EQ(EVP_PKEY_encapsulate(ctx, ct.data(), &ct_len, ss.data(), &ss_len), 0);
  EXPECT_ERRORS(E(6, 126));
  EXPECT_EQ(EVP_PKEY_decapsulate(ctx, ss.data(), &ss_len, ct.data(), 1088), 0);
  EXPECT_ERRORS(E(6, 126));
  EVP_PKEY_CTX_free(ctx);
  // A key object with a set and no key bytes.
  EVP_PKEY* empty = EVP_PKEY_new();
  // This gives the object its type and set but no key bytes, a state that every operation below
  // has to detect before it reads a key.
  ASSERT_EQ(EVP_PKEY_kem_set_params(empty, NID_MLKEM768), 1);
  ctx = EVP_PKEY_CTX_new(empty, nullptr);
  EXPECT_EQ(EVP_PKEY_encapsulate(ctx, ct.data(), &ct_len, ss.data(), &ss_len), 0);
  EXPECT_ERRORS(E(6, 120));
  EXPECT_EQ(ctx->pmeth->encapsulate_deterministic(ctx, ct.data(), &ct_len, ss.data(), &ss_len,
                                                  seed.data(), &seed_len), 0);
  EXPECT_ERRORS(E(6, 120));
  EXPECT_EQ(EVP_PKEY_decapsulate(ctx, ss.data(), &ss_len, ct.data(), 1088), 0);
  EXPECT_ERRORS(E(6, 120));
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(empty);
  // A public-only key cannot decapsulate.
  EVP_PKEY* pkey = generate(NID_MLKEM768);
  // The temporary returned by raw_public lives until the end of this statement, long enough for
  // the constructor to read it.
  EVP_PKEY* public_only = EVP_PKEY_kem_new_raw_public_key(NID_MLKEM768, raw_public(pkey).data(), 1184);
  ASSERT_NE(public_only, nullptr);
  ctx = EVP_PKEY_CTX_new(public_only, nullptr);
  // A missing secret half gives the same error as a key with no bytes at all.
  EXPECT_EQ(EVP_PKEY_decapsulate(ctx, ss.data(), &ss_len, ct.data(), 1088), 0);
  EXPECT_ERRORS(E(6, 120));
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(public_only);
  EVP_PKEY_free(pkey);
  // An identifier that names no KEM leaves the object as it was.
  EVP_PKEY* other = EVP_PKEY_new();
  // EVP_PKEY_KEM is the key type, not a parameter set, so it is refused as a set and the object
  // keeps the type NONE.
  EXPECT_EQ(EVP_PKEY_kem_set_params(other, EVP_PKEY_KEM), 0);
  EXPECT_ERRORS(E(6, 128));
  EXPECT_EQ(EVP_PKEY_id(other), EVP_PKEY_NONE);
  EVP_PKEY_free(other);
}

// The constructor insists on the exact length, so one byte less and one byte more are both tried.
// It does not judge the contents; the modulus check comes with encapsulation.
TEST_F(KemKeys, RawPublicKeyConstructor) {
  const Bytes bytes(1184, 0x21);
  EXPECT_EQ(EVP_PKEY_kem_new_raw_public_key(NID_MLKEM768, bytes.data(), 1183), nullptr);
  EXPECT_ERRORS(E(6, 137));
  EXPECT_EQ(EVP_PKEY_kem_new_raw_public_key(NID_MLKEM768, bytes.data(), 1185), nullptr);
  EXPECT_ERRORS(E(6, 137));
  EXPECT_EQ(EVP_PKEY_kem_new_raw_public_key(NID_MLKEM768, nullptr, 1184), nullptr);
  EXPECT_ERRORS(E(6, 67));
  EXPECT_EQ(EVP_PKEY_kem_new_raw_public_key(4, bytes.data(), 1184), nullptr);
  EXPECT_ERRORS(E(6, 128));
  EVP_PKEY* pkey = EVP_PKEY_kem_new_raw_public_key(NID_MLKEM768, bytes.data(), 1184);
  ASSERT_NE(pkey, nullptr);
  EXPECT_EQ(EVP_PKEY_id(pkey), EVP_PKEY_KEM);
  EXPECT_EQ(raw_public(pkey), bytes);
  // A null secret half is what marks the key as public-only.
  EXPECT_EQ(pkey->pkey.kem_key->secret_key, nullptr);
  EVP_PKEY_free(pkey);
}

// The seeded slots give the ML-KEM functions' results; the seed setter's own checks.
TEST_F(KemKeys, SeededOperationsAndTheSeedSetter) {
  // A fixed generator seed gives the same inputs in every run, so a failure can be repeated.
  std::mt19937_64 rng(171);
  for (const Set& s : kSets) {
    SCOPED_TRACE(s.name);
    const Bytes d = tessil_test::random_bytes(rng, 64), m = tessil_test::random_bytes(rng, 32);
    EVP_PKEY* pkey = generate_from_seed(s.nid, d);
    ASSERT_NE(pkey, nullptr);
    const KEM* kem = KEM_find_kem_by_nid(s.nid);
    Bytes pk(s.pk), sk(s.sk);
    size_t pk_len = s.pk, sk_len = s.sk;
    // The reference values come from the set's own method, called without the EVP layer. The EVP
    // results must match them byte for byte.
    ASSERT_EQ(kem->method->keygen_deterministic(pk.data(), &pk_len, sk.data(), &sk_len, d.data()), 1);
    EXPECT_EQ(raw_public(pkey), pk);
    EXPECT_EQ(Bytes(pkey->pkey.kem_key->secret_key, pkey->pkey.kem_key->secret_key + s.sk), sk);
    const Encapsulation e = encapsulate_with(pkey, m, s.ct);
    Bytes ct(s.ct), ss(32);
    size_t ct_len = s.ct, ss_len = 32;
    ASSERT_EQ(kem->method->encaps_deterministic(ct.data(), &ct_len, ss.data(), &ss_len, pk.data(), m.data()), 1);
    EXPECT_EQ(e.ct, ct);
    EXPECT_EQ(e.ss, ss);
    // Decapsulates the reference ciphertext, which ties the EVP key to the direct results in the
    // other direction too.
    EXPECT_EQ(decapsulate(pkey, ct), ss);

    // The setter: both halves from the seed, into an empty key only.
    KEM_KEY* key = KEM_KEY_new();
    // The set is bound by hand because KEM_KEY_init also allocates both halves, as the end of this
    // test shows, and the setter refuses a key that already has them.
    key->kem = kem;
    CBS seed;
    // One byte short of the 64-byte seed. The refusal must leave the key empty, or the full seed
    // below would be turned away.
    CBS_init(&seed, d.data(), 63);
    EXPECT_EQ(KEM_KEY_set_raw_keypair_from_seed(key, &seed), 0);
    EXPECT_ERRORS(E(14, 69));
    CBS_init(&seed, d.data(), 64);
    ASSERT_EQ(KEM_KEY_set_raw_keypair_from_seed(key, &seed), 1);
    EXPECT_EQ(Bytes(key->public_key, key->public_key + s.pk), pk);
    EXPECT_EQ(Bytes(key->secret_key, key->secret_key + s.sk), sk);
    // The key now holds both halves, and a second seed must not replace them.
    EXPECT_EQ(KEM_KEY_set_raw_keypair_from_seed(key, &seed), 0);
    EXPECT_ERRORS(E(14, 66));
    // A null seed is reported as such, although the key is also full by now.
    EXPECT_EQ(KEM_KEY_set_raw_keypair_from_seed(key, nullptr), 0);
    EXPECT_ERRORS(E(14, 67));
    KEM_KEY_free(key);
    EVP_PKEY_free(pkey);
  }
  // This key has no set, so the setter can't know any lengths and reports a null parameter.
  KEM_KEY* unbound = KEM_KEY_new();
  const Bytes seed_bytes(64, 1);
  CBS seed;
  CBS_init(&seed, seed_bytes.data(), 64);
  EXPECT_EQ(KEM_KEY_set_raw_keypair_from_seed(unbound, &seed), 0);
  EXPECT_ERRORS(E(14, 67));
  EXPECT_EQ(KEM_KEY_set_raw_keypair_from_seed(nullptr, &seed), 0);
  EXPECT_ERRORS(E(14, 67));
  // Unlike the setter, KEM_KEY_init refuses null arguments without pushing an error; the empty
  // queue at the end of the test depends on that.
  EXPECT_EQ(KEM_KEY_init(unbound, nullptr), 0);
  EXPECT_EQ(KEM_KEY_init(nullptr, KEM_find_kem_by_nid(NID_MLKEM512)), 0);
  ASSERT_EQ(KEM_KEY_init(unbound, KEM_find_kem_by_nid(NID_MLKEM512)), 1);
  EXPECT_EQ(KEM_KEY_get0_kem(unbound), KEM_find_kem_by_nid(NID_MLKEM512));
  // Both buffers exist after the call although no key has been generated, so a non-null half here
  // does not mean that key material is present.
  EXPECT_NE(unbound->public_key, nullptr);
  EXPECT_NE(unbound->secret_key, nullptr);
  KEM_KEY_free(unbound);
  KEM_KEY_free(nullptr);
  EXPECT_TRUE(tessil_test::ErrorsAre({}));
}

// An encapsulation key with a 12-bit field of 3329 is refused by the primitive: 0, no error of
// this layer, outputs and lengths untouched.
TEST_F(KemKeys, EncapsulationToAKeyFailingTheModulusCheck) {
  // Starts from a real key and spoils one field, so nothing but the modulus check can fail.
  EVP_PKEY* good = generate(NID_MLKEM768);
  Bytes pk = raw_public(good);
  pk[0] = 0x01;
  // Two fields share three bytes, low bits first: 0x01 plus the low half of 0x0D shifted by 8
  // gives 3329, one above the largest allowed value, 3328. The high half of this byte belongs to
  // the second field; setting it to 0 can't raise that field, so it stays in range.
  pk[1] = 0x0D;  // first field 0xD01 = 3329
  EVP_PKEY* bad = EVP_PKEY_kem_new_raw_public_key(NID_MLKEM768, pk.data(), pk.size());
  // Construction succeeds, since the length is right; the key is refused when it is used.
  ASSERT_NE(bad, nullptr);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(bad, nullptr);
  Bytes ct(1088, 0xEE), ss(32, 0xEE);
  // Both lengths are larger than needed, so the layer's own size checks pass, and any write to
  // them would show.
  size_t ct_len = 2000, ss_len = 40;
  EXPECT_EQ(EVP_PKEY_encapsulate(ctx, ct.data(), &ct_len, ss.data(), &ss_len), 0);
  EXPECT_EQ(ct_len, 2000u);
  EXPECT_EQ(ss_len, 40u);
  EXPECT_EQ(ct, Bytes(1088, 0xEE));
  EXPECT_EQ(ss, Bytes(32, 0xEE));
  EXPECT_TRUE(tessil_test::ErrorsAre({}));
  // The seeded slot must refuse the key as well.
  EXPECT_TRUE(encapsulate_with(bad, Bytes(32, 5), 1088).ct.empty());
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(bad);
  EVP_PKEY_free(good);
}

// The key-share roads: the client generates, sends its raw public key and decapsulates; the
// server builds a key from those bytes and encapsulates. 1,000 shares per set.
TEST_F(KemKeys, ClientAndServerRoads) {
  for (const Set& s : kSets) {
    SCOPED_TRACE(s.name);
    // Each round uses a fresh random key pair and random encapsulation, so this checks that both
    // sides agree, not particular values.
    for (int i = 0; i < 1000; ++i) {
      EVP_PKEY* client = generate(s.nid);
      ASSERT_NE(client, nullptr);
      const Bytes share = raw_public(client);
      ASSERT_EQ(share.size(), s.pk);
      // The server's object has the public half alone, which is enough to encapsulate.
      EVP_PKEY* server_view = EVP_PKEY_kem_new_raw_public_key(s.nid, share.data(), share.size());
      ASSERT_NE(server_view, nullptr);
      EVP_PKEY_CTX* server = EVP_PKEY_CTX_new(server_view, nullptr);
      Bytes ct(s.ct), server_secret(32);
      size_t ct_len = ct.size(), ss_len = 32;
      ASSERT_EQ(EVP_PKEY_encapsulate(server, ct.data(), &ct_len, server_secret.data(), &ss_len), 1);
      ASSERT_EQ(ct_len, s.ct);
      ASSERT_EQ(ss_len, 32u);
      // The client uses its own key, with the secret half that was never sent.
      ASSERT_EQ(decapsulate(client, ct), server_secret);
      EVP_PKEY_CTX_free(server);
      EVP_PKEY_free(server_view);
      EVP_PKEY_free(client);
    }
  }
  EXPECT_TRUE(tessil_test::ErrorsAre({}));
}

// Wycheproof through the EVP layer: keys from seeds by the seeded key generation, decapsulation
// of the given ciphertexts, and encapsulation to raw public keys. An "invalid" verdict must be a
// refusal of the layer (a wrong length) or of the primitive (the modulus check).
TEST_F(KemKeys, WycheproofThroughEvp) {
  for (const Set& s : kSets) {
    SCOPED_TRACE(s.name);
    // Skips the seven characters of "ML-KEM-", so "ML-KEM-768" gives "768" for the file names.
    const std::string size = std::string(s.name).substr(7);
    // Counts the vectors visited and is compared with the file's own total, so a group that was
    // skipped would be noticed.
    int cases = 0;
    const auto decaps_doc = tessil_test::read_wycheproof("mlkem_" + size + "_test.json");
    for (const auto& group : decaps_doc["testGroups"]) {
      for (const auto& t : group["tests"]) {
        SCOPED_TRACE(t["tcId"].dump());
        ++cases;
        const bool valid = t["result"] == "valid";
        EVP_PKEY* pkey = generate_from_seed(s.nid, from_hex(t["seed"]));
        if (pkey == nullptr) {
          EXPECT_FALSE(valid);
          // With these vectors, a key that can't be made must be due to the seed length. There is
          // no object to free on this path.
          EXPECT_ERRORS(E(6, 133));
          continue;
        }
        // The public key is compared before the verdict is looked at, so it must be right even
        // when the ciphertext is invalid.
        EXPECT_EQ(to_hex(raw_public(pkey)), t["ek"].get<std::string>());
        const Bytes ss = decapsulate(pkey, from_hex(t["c"]));
        if (valid) {
          EXPECT_EQ(to_hex(ss), t["K"].get<std::string>());
        } else {
          EXPECT_TRUE(ss.empty());
          // Once the key exists, the remaining invalid cases must be refused for the ciphertext
          // length.
          EXPECT_ERRORS(E(6, 137));
        }
        EVP_PKEY_free(pkey);
      }
    }
    EXPECT_EQ(cases, decaps_doc["numberOfTests"].get<int>());

    cases = 0;
    const auto encaps_doc = tessil_test::read_wycheproof("mlkem_" + size + "_encaps_test.json");
    for (const auto& group : encaps_doc["testGroups"]) {
      for (const auto& t : group["tests"]) {
        SCOPED_TRACE(t["tcId"].dump());
        ++cases;
        const bool valid = t["result"] == "valid";
        const Bytes ek = from_hex(t["ek"]), m = from_hex(t["m"]);
        EVP_PKEY* pkey = EVP_PKEY_kem_new_raw_public_key(s.nid, ek.data(), ek.size());
        if (pkey == nullptr) {
          EXPECT_FALSE(valid);
          // Construction fails for a wrong key length. A key of the right length with bad fields
          // gets past this point and fails in the encapsulation below.
          EXPECT_ERRORS(E(6, 137));
          continue;
        }
        const Encapsulation e = encapsulate_with(pkey, m, s.ct);
        if (valid) {
          EXPECT_EQ(to_hex(e.ct), t["c"].get<std::string>());
          EXPECT_EQ(to_hex(e.ss), t["K"].get<std::string>());
        } else {
          EXPECT_TRUE(e.ct.empty());
          // A wrong-length m is the layer's refusal; a key failing its check pushes nothing.
          if (m.size() != 32) EXPECT_ERRORS(E(6, 133));
          // Empties the queue after either kind of refusal, so the next vector starts without old
          // errors.
          ERR_clear_error();
        }
        EVP_PKEY_free(pkey);
      }
    }
    EXPECT_EQ(cases, encaps_doc["numberOfTests"].get<int>());

    // Expanded decapsulation keys, read as PKCS#8 in the expanded form.
    cases = 0;
    // Last OID byte of the set, counted from the first ML-KEM identifier: 1 for ML-KEM-512, then 2
    // and 3, as RecordsAndLookups expects of the records.
    const uint8_t set_arc = static_cast<uint8_t>(s.nid - NID_MLKEM512 + 1);
    const auto dk_doc = tessil_test::read_wycheproof("mlkem_" + size + "_semi_expanded_decaps_test.json");
    for (const auto& group : dk_doc["testGroups"]) {
      for (const auto& t : group["tests"]) {
        SCOPED_TRACE(t["tcId"].dump());
        ++cases;
        const bool valid = t["result"] == "valid";
        const Bytes dk = from_hex(t["dk"]);
        // The file gives bare key bytes, so they are wrapped as an OCTET STRING under the set's
        // OID and read by the private-key parser. A wrong length is refused there with (6, 137).
        EVP_PKEY* pkey = tessil_test::parse_private(tessil_test::pkcs8(
            {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04, set_arc},
            tessil_test::tagged(CBS_ASN1_OCTETSTRING, dk)));
        if (pkey == nullptr) {
          EXPECT_FALSE(valid);
          EXPECT_ERRORS(E(6, 137));
          continue;
        }
        const Bytes ss = decapsulate(pkey, from_hex(t["c"]));
        if (valid) {
          EXPECT_EQ(to_hex(ss), t["K"].get<std::string>());
        } else {
          EXPECT_TRUE(ss.empty());
          // A key that parses may still fail at decapsulation for more than one reason, so the
          // empty result is checked but not the error, which is cleared for the next vector.
          ERR_clear_error();
        }
        EVP_PKEY_free(pkey);
      }
    }
    EXPECT_EQ(cases, dk_doc["numberOfTests"].get<int>());
  }
}

}  // namespace
