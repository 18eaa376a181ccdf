// The round-3 Kyber KEMs and their own SHA-3 code: the hash functions against the library's
// SHA-3 family, the KEMs against the ML-KEM code they differ from in known places, the CCTV
// draft-standard key generation (which, like round 3, hashes d alone), and the KEM records.

#include <gtest/gtest.h>
#include <valgrind/memcheck.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tessil/crypto/core/evp/internal.hpp"
#include "tessil/crypto/core/kem/kem.hpp"
#include "tessil/crypto/core/ml_kem/mlkem/kem.hpp"
#include "tessil/crypto/core/sha/sha3.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/kyber/kem_kyber.hpp"
#include "tessil/crypto/kyber/kyber_r3.hpp"
#include "tessil/crypto/kyber/pqref_kyber_ref_common/fips202.hpp"
#include "tessil/test/cctv.hpp"
#include "tessil/test/der_build.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/stack_scan.hpp"
#include "tessil/test/vectors.hpp"
#include "test_support/child.hpp"

namespace {

using namespace tessil;
using tessil_test::Bytes;
using tessil_test::from_hex;

Bytes shake(const Bytes& in, size_t out_len, size_t rate) {
  KECCAK1600_CTX ctx;
  SHAKE_Init(&ctx, rate);
  SHAKE_Absorb(&ctx, in.data(), in.size());
  Bytes out(out_len);
  if (out_len > 0) SHAKE_Final(out.data(), &ctx, out_len);
  return out;
}
Bytes sha3_256(const Bytes& in) {
  Bytes out(32);
  SHA3_256(in.data(), in.size(), out.data());
  return out;
}
Bytes sha3_512(const Bytes& in) {
  Bytes out(64);
  SHA3_512(in.data(), in.size(), out.data());
  return out;
}
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(KyberFips202, HashesEqualTheLibrarySha3) {
  std::mt19937_64 rng(175);
  for (size_t len : {0u, 1u, 71u, 72u, 73u, 135u, 136u, 137u, 300u}) {
    SCOPED_TRACE(len);
    const Bytes in = tessil_test::random_bytes(rng, len);
    Bytes h256(32), h512(64);
    pqref_kyber_fips202_ref_sha3_256(h256.data(), in.data(), in.size());
    pqref_kyber_fips202_ref_sha3_512(h512.data(), in.data(), in.size());
    EXPECT_EQ(h256, sha3_256(in));
    EXPECT_EQ(h512, sha3_512(in));
    for (size_t out_len : {0u, 32u, 136u, 300u}) {
      Bytes out(out_len + 1, 0xAB);
      pqref_kyber_fips202_ref_shake256(out.data(), out_len, in.data(), in.size());
      EXPECT_EQ(Bytes(out.begin(), out.begin() + out_len), shake(in, out_len, 136)) << out_len;
      EXPECT_EQ(out[out_len], 0xAB);
    }
  }
  // SHAKE128: 3 blocks then 1 are the first 672 bytes.
  const Bytes seed = tessil_test::random_bytes(rng, 34);
  keccak_state state;
  pqref_kyber_fips202_ref_shake128_absorb_once(&state, seed.data(), seed.size());
  EXPECT_EQ(state.pos, 168u);
  Bytes out(672);
  pqref_kyber_fips202_ref_shake128_squeezeblocks(out.data(), 3, &state);
  pqref_kyber_fips202_ref_shake128_squeezeblocks(out.data() + 504, 1, &state);
  EXPECT_EQ(out, shake(seed, 672, 168));
  // Incremental SHAKE256 output continues where it stopped.
  pqref_kyber_fips202_ref_shake256_absorb_once(&state, seed.data(), seed.size());
  Bytes parts(400);
  pqref_kyber_fips202_ref_shake256_squeeze(parts.data(), 10, &state);
  pqref_kyber_fips202_ref_shake256_squeeze(parts.data() + 10, 200, &state);
  pqref_kyber_fips202_ref_shake256_squeeze(parts.data() + 210, 190, &state);
  EXPECT_EQ(parts, shake(seed, 400, 136));
}

TEST(KyberFips202, PaddingOfALastFullByte) {
  const Bytes in(135, 0);
  for (const auto& [domain, expected] : {std::pair{0x06, 0x86}, {0x1F, 0x9F}}) {
    uint64_t s[25];
    pqref_kyber_fips202_ref_absorb_for_testing(s, 136, in.data(), in.size(), static_cast<uint8_t>(domain));
    EXPECT_EQ(static_cast<int>((s[135 / 8] >> (8 * (135 % 8))) & 0xFF), expected);
  }
}

struct Set {
  const char* name;
  int nid;
  size_t pk, sk, ct;
  int (*keypair)(uint8_t*, uint8_t*, const uint8_t*);
  int (*enc)(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*);
  int (*dec)(uint8_t*, const uint8_t*, const uint8_t*);
  int (*ml_enc)(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*);
  int (*ml_dec)(uint8_t*, const uint8_t*, const uint8_t*);
  const KEM* (*record)();
};
const Set kSets[] = {
    {"Kyber512", NID_KYBER512_R3, 800, 1632, 768, pqref_kyber512_ref_keypair_derand,
     pqref_kyber512_ref_enc_derand, pqref_kyber512_ref_dec, mlkem512_enc_derand, mlkem512_dec,
     get_legacy_kem_kyber512_r3},
    {"Kyber768", NID_KYBER768_R3, 1184, 2400, 1088, pqref_kyber768_ref_keypair_derand,
     pqref_kyber768_ref_enc_derand, pqref_kyber768_ref_dec, mlkem768_enc_derand, mlkem768_dec,
     get_legacy_kem_kyber768_r3},
    {"Kyber1024", NID_KYBER1024_R3, 1568, 3168, 1568, pqref_kyber1024_ref_keypair_derand,
     pqref_kyber1024_ref_enc_derand, pqref_kyber1024_ref_dec, mlkem1024_enc_derand,
     mlkem1024_dec, get_legacy_kem_kyber1024_r3},
};

// Round 3 hashes d alone in key generation, as the draft standard did whose key generation the
// CCTV intermediate files hold: the keys from (d, z) are those files' ek and dk.
TEST(KyberR3, KeyGenerationEqualsTheDraftStandardValues) {
  const char* files[] = {"ML-KEM-512", "ML-KEM-768", "ML-KEM-1024"};
  for (int i = 0; i < 3; ++i) {
    const Set& s = kSets[i];
    SCOPED_TRACE(s.name);
    const auto c = tessil_test::read_cctv(std::string("ML-KEM/intermediate/") + files[i] + ".txt").at(0);
    const Bytes coins = cat(from_hex(tessil_test::cctv_value(c, "d")), from_hex(tessil_test::cctv_value(c, "z")));
    Bytes pk(s.pk), sk(s.sk);
    ASSERT_EQ(s.keypair(pk.data(), sk.data(), coins.data()), 0);
    EXPECT_EQ(tessil_test::to_hex(pk), tessil_test::cctv_value(c, "ek"));
    EXPECT_EQ(tessil_test::to_hex(sk), tessil_test::cctv_value(c, "dk"));
  }
}

// Encapsulation is ML-KEM's with m = SHA3-256(coins), then ss = SHAKE256(K || SHA3-256(c));
// decapsulation gives it back, and a changed ciphertext gives SHAKE256(z || SHA3-256(c')).
TEST(KyberR3, EncapsulationAndDecapsulationAgainstMlkem) {
  std::mt19937_64 rng(1750);
  for (const Set& s : kSets) {
    SCOPED_TRACE(s.name);
    for (int n = 0; n < 50; ++n) {
      const Bytes coins = tessil_test::random_bytes(rng, 64), m = tessil_test::random_bytes(rng, 32);
      Bytes pk(s.pk), sk(s.sk), ct(s.ct), ss(32);
      ASSERT_EQ(s.keypair(pk.data(), sk.data(), coins.data()), 0);
      ASSERT_EQ(s.enc(ct.data(), ss.data(), pk.data(), m.data()), 0);
      Bytes ml_ct(s.ct), k_bar(32);
      ASSERT_EQ(s.ml_enc(ml_ct.data(), k_bar.data(), pk.data(), sha3_256(m).data()), 0);
      ASSERT_EQ(ct, ml_ct);
      ASSERT_EQ(ss, shake(cat(k_bar, sha3_256(ct)), 32, 136));
      Bytes back(32);
      ASSERT_EQ(s.dec(back.data(), ct.data(), sk.data()), 0);
      ASSERT_EQ(back, ss);
      Bytes flipped = ct;
      flipped[static_cast<size_t>(n * 37) % s.ct] ^= 0x01;
      ASSERT_EQ(s.dec(back.data(), flipped.data(), sk.data()), 0);
      const Bytes z(sk.end() - 32, sk.end());
      ASSERT_EQ(back, shake(cat(z, sha3_256(flipped)), 32, 136));
    }
  }
}

// No modulus check: a public key whose first field is 4095 is used as it stands, where ML-KEM
// refuses it.
TEST(KyberR3, NoModulusCheck) {
  const Set& s = kSets[1];
  Bytes pk(s.pk), sk(s.sk), ct(s.ct), ss(32);
  ASSERT_EQ(s.keypair(pk.data(), sk.data(), Bytes(64, 7).data()), 0);
  pk[0] = 0xFF;
  pk[1] |= 0x0F;
  EXPECT_EQ(s.enc(ct.data(), ss.data(), pk.data(), Bytes(32, 1).data()), 0);
  Bytes ml_ct(s.ct, 0), ml_ss(32, 0);
  EXPECT_EQ(s.ml_enc(ml_ct.data(), ml_ss.data(), pk.data(), Bytes(32, 1).data()), -1);
}

TEST(KyberR3, VerifyCmovAndMessageBits) {
  Bytes a(1088, 0x5C), b = a;
  EXPECT_EQ(pqref_kyber768_ref_verify(a.data(), b.data(), a.size()), 0);
  b.back() ^= 0x80;
  EXPECT_EQ(pqref_kyber768_ref_verify(a.data(), b.data(), a.size()), 1);
  Bytes r(32, 1);
  const Bytes x(32, 2);
  pqref_kyber768_ref_cmov(r.data(), x.data(), 32, 0);
  EXPECT_EQ(r, Bytes(32, 1));
  pqref_kyber768_ref_cmov(r.data(), x.data(), 32, 1);
  EXPECT_EQ(r, x);
  for (const auto& [value, byte] : {std::pair{833, 0xFF}, {832, 0x00}, {-833, 0xFF}, {-832, 0x00}, {1664, 0xFF}}) {
    std::vector<int16_t> coeffs(256, static_cast<int16_t>(value));
    Bytes msg(32);
    pqref_kyber768_ref_poly_tomsg(msg.data(), coeffs.data());
    EXPECT_EQ(msg, Bytes(32, static_cast<uint8_t>(byte))) << value;
  }
  // The noise samplers: eta 3 for Kyber512's first, eta 2 otherwise.
  const Bytes ones(192, 0xFF);
  std::vector<int16_t> coeffs(256, 99);
  pqref_kyber512_ref_poly_cbd_eta1(coeffs.data(), ones.data());
  EXPECT_EQ(coeffs, std::vector<int16_t>(256, 0));
  // Each 4-bit group is a (its low two bits) and b (its high two): 0x3 gives 2, 0xC gives -2.
  pqref_kyber768_ref_poly_cbd_eta2(coeffs.data(), Bytes(128, 0x33).data());
  EXPECT_EQ(coeffs, std::vector<int16_t>(256, 2));
  pqref_kyber1024_ref_poly_cbd_eta1(coeffs.data(), Bytes(128, 0xCC).data());
  EXPECT_EQ(coeffs, std::vector<int16_t>(256, -2));
}

using KyberKem = tessil_test::CleanErrorQueue;

TEST_F(KyberKem, RecordsAndTheEvpRoad) {
  const char* comments[] = {"Kyber512 Round-3", "Kyber768 Round-3", "Kyber1024 Round-3"};
  for (int i = 0; i < 3; ++i) {
    const Set& s = kSets[i];
    SCOPED_TRACE(s.name);
    const KEM* kem = KEM_find_kem_by_nid(s.nid);
    ASSERT_NE(kem, nullptr);
    EXPECT_EQ(kem, s.record());
    EXPECT_EQ(KEM_find_asn1_by_nid(s.nid), nullptr);
    EXPECT_EQ(kem->nid, s.nid);
    EXPECT_EQ(kem->oid_len, 4);
    EXPECT_EQ(Bytes(kem->oid, kem->oid + 4), Bytes(4, 0xFF));
    EXPECT_STREQ(kem->comment, comments[i]);
    EXPECT_EQ(kem->public_key_len, s.pk);
    EXPECT_EQ(kem->secret_key_len, s.sk);
    EXPECT_EQ(kem->ciphertext_len, s.ct);
    EXPECT_EQ(kem->shared_secret_len, 32u);
    EXPECT_EQ(kem->keygen_seed_len, 64u);
    EXPECT_EQ(kem->encaps_seed_len, 32u);

    // Key generation through EVP, the raw public key to the other side, encapsulation there,
    // decapsulation here.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_KEM, nullptr);
    ASSERT_EQ(EVP_PKEY_CTX_kem_set_params(ctx, s.nid), 1);
    ASSERT_EQ(EVP_PKEY_keygen_init(ctx), 1);
    EVP_PKEY* client = nullptr;
    ASSERT_EQ(EVP_PKEY_keygen(ctx, &client), 1);
    Bytes pk(s.pk);
    size_t pk_len = pk.size();
    ASSERT_EQ(EVP_PKEY_get_raw_public_key(client, pk.data(), &pk_len), 1);
    EVP_PKEY* server = EVP_PKEY_kem_new_raw_public_key(s.nid, pk.data(), pk.size());
    ASSERT_NE(server, nullptr);
    EVP_PKEY_CTX* enc = EVP_PKEY_CTX_new(server, nullptr);
    Bytes ct(s.ct), ss(32), back(32);
    size_t ct_len = ct.size(), ss_len = 32;
    ASSERT_EQ(EVP_PKEY_encapsulate(enc, ct.data(), &ct_len, ss.data(), &ss_len), 1);
    EXPECT_EQ(ct_len, s.ct);
    EVP_PKEY_CTX* dec = EVP_PKEY_CTX_new(client, nullptr);
    ASSERT_EQ(EVP_PKEY_decapsulate(dec, back.data(), &ss_len, ct.data(), ct.size()), 1);
    EXPECT_EQ(back, ss);
    // No key encoding: writing either form is refused.
    EXPECT_TRUE(tessil_test::encode_public(client).empty());
    EXPECT_ERRORS({6, 105});
    EXPECT_TRUE(tessil_test::encode_private(client).empty());
    EXPECT_ERRORS({6, 105});
    EVP_PKEY_CTX_free(dec);
    EVP_PKEY_CTX_free(enc);
    EVP_PKEY_free(server);
    EVP_PKEY_free(client);
    EVP_PKEY_CTX_free(ctx);
  }
}

// Also run under valgrind's memcheck: with the secret parts of the key (s and z) and the
// encapsulation coins undefined, encapsulation and decapsulation (of a valid and of a changed
// ciphertext) make no decision on them. (The public key, its hash and the matrix seed are public.)
TEST(ConstantTimeKyber, EncapsulationAndDecapsulation) {
  const Set& s = kSets[1];
  Bytes m(32, 4), pk(s.pk), sk(s.sk), ct(s.ct), ss(32), back(32);
  ASSERT_EQ(s.keypair(pk.data(), sk.data(), Bytes(64, 3).data()), 0);
  (void)VALGRIND_MAKE_MEM_UNDEFINED(sk.data(), 1152);
  (void)VALGRIND_MAKE_MEM_UNDEFINED(sk.data() + s.sk - 32, 32);
  (void)VALGRIND_MAKE_MEM_UNDEFINED(m.data(), m.size());
  ASSERT_EQ(s.enc(ct.data(), ss.data(), pk.data(), m.data()), 0);
  (void)VALGRIND_MAKE_MEM_DEFINED(ct.data(), ct.size());
  ASSERT_EQ(s.dec(back.data(), ct.data(), sk.data()), 0);
  ct[0] ^= 1;
  ASSERT_EQ(s.dec(back.data(), ct.data(), sk.data()), 0);
  (void)VALGRIND_MAKE_MEM_DEFINED(ss.data(), ss.size());
  (void)VALGRIND_MAKE_MEM_DEFINED(back.data(), back.size());
  (void)VALGRIND_MAKE_MEM_DEFINED(sk.data(), sk.size());
  EXPECT_NE(back, ss);
}

// The wipes: after key generation, encapsulation and decapsulation (of a valid and of a changed
// ciphertext) on a scanned stack, no 8-byte run of sigma, of m = SHA3-256(coins), of K-bar and
// the encryption coins (both halves of G), of the decrypted message or of z is left on it.
TEST(KyberR3Wipe, NoSecretIntermediateIsLeftOnTheStack) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "needs a thread on a stack of our own, which ThreadSanitizer refuses";
#endif
  if (!test_support::in_child()) {
    const auto r = test_support::run_current_test_in_child({{"LD_BIND_NOW", "1"}});
    EXPECT_EQ(r.status, 0) << r.output;
    return;
  }
  std::mt19937_64 rng(1751);
  for (const Set& s : kSets) {
    SCOPED_TRACE(s.name);
    const Bytes coins = tessil_test::random_bytes(rng, 64), m = tessil_test::random_bytes(rng, 32);
    Bytes pk(s.pk), sk(s.sk), ct(s.ct), ss(32), back(32), rejected(32);
    const Bytes rho_sigma = sha3_512(Bytes(coins.begin(), coins.begin() + 32));
    const Bytes m_hashed = sha3_256(m);
    // Each operation on a stack of its own, so that a later one cannot cover what an earlier
    // one left.
    tessil_test::ScannedStack keygen, enc, dec, reject;
    keygen.run([&] { s.keypair(pk.data(), sk.data(), coins.data()); });
    enc.run([&] { s.enc(ct.data(), ss.data(), pk.data(), m.data()); });
    dec.run([&] { s.dec(back.data(), ct.data(), sk.data()); });
    Bytes flipped = ct;
    flipped[0] ^= 1;
    reject.run([&] { s.dec(rejected.data(), flipped.data(), sk.data()); });
    ASSERT_EQ(back, ss);
    const Bytes kr = sha3_512(cat(m_hashed, sha3_256(pk)));
    const Bytes z(coins.begin() + 32, coins.end());
    EXPECT_FALSE(keygen.holds(rho_sigma.data() + 32, 32)) << "sigma";
    for (const auto* stack : {&enc, &dec, &reject}) {
      EXPECT_FALSE(stack->holds(m_hashed.data(), 32)) << "m";
      EXPECT_FALSE(stack->holds(kr.data(), 32)) << "K-bar";
      EXPECT_FALSE(stack->holds(kr.data() + 32, 32)) << "encryption coins";
      EXPECT_FALSE(stack->holds(ss.data(), 32)) << "shared secret";
    }
    EXPECT_FALSE(reject.holds(z.data(), 32)) << "z";
    EXPECT_FALSE(reject.holds(rejected.data(), 32)) << "rejection key";
  }
}

}  // namespace
