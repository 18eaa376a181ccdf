// The RSA key object: creation with its method, key kinds, the public-component check, the
// full and the stricter key checks, and freezing.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/rsa/internal.hpp"
#include "tessil/crypto/engine/engine.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/bn.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/rsa_hooks.hpp"
#include "tessil/test/rsa_keys.hpp"

namespace {

using namespace tessil;
using tessil_test::bn_from_hex;
using tessil_test::kRsaAll;
using tessil_test::make_rsa;
using tessil_test::Num;
using tessil_test::Rsa;
using tessil_test::RsaKeyHex;
namespace t = tessil_test;

// Tests the RSA key object from creation to freezing, mostly with tables: a row starts from a good
// key or a made number, changes or removes a component, and names the verdict and the errors
// expected in the queue. A row gets a key of its own, so cached values and flags do not carry over
// to the next. Two hooks defined in the library's namespace bump shared counters, and the freezing
// tests reset the freeze counter before they read it. The method test does the same with its own
// call counters.
std::atomic<int>& frozen_count = tessil_test::rsa_private_key_freezes;

}  // namespace

// The hooks stand outside the unnamed namespace so that they have external linkage and match
// functions of the library's own namespace. The freeze counter is atomic, since the concurrent
// test may reach its hook from several threads.
TESSIL_BEGIN_NAMESPACE
void rsa_private_key_frozen_for_testing(const RSA*) { tessil_test::rsa_private_key_freezes++; }
void rsa_blinding_renewed_for_testing() { tessil_test::rsa_blinding_renewals++; }
TESSIL_END_NAMESPACE

namespace {

class RsaKey : public tessil_test::CleanErrorQueue {};


// A number 2^bits + 1 (odd, bits + 1 bits long).
Num pow2_plus_one(int bits) {
  // BN_new gives zero, so setting one bit makes 2^bits and the added word sets the lowest bit.
  // With bits = 2047 the result has 2048 bits. bits must be at least 1: with 0 the sum is 2, which
  // is even.
  Num bn(BN_new());
  EXPECT_TRUE(BN_set_bit(bn.get(), bits));
  EXPECT_TRUE(BN_add_word(bn.get(), 1));
  return bn;
}

// The method hooks receive nothing but the key, so their calls are counted in globals. A test has
// to zero both before it uses the hooks.
int init_calls = 0, finish_calls = 0;
int refusing_init(RSA*) {
  init_calls++;
  return 0;
}
int counting_init(RSA*) {
  init_calls++;
  return 1;
}
int counting_finish(RSA*) {
  finish_calls++;
  return 1;
}
size_t fixed_size(const RSA*) { return 77; }

TEST_F(RsaKey, CreationMethodsAndReferences) {
  Rsa rsa(RSA_new());
  ASSERT_NE(rsa, nullptr);
  EXPECT_EQ(rsa->meth, RSA_get_default_method());
  EXPECT_EQ(RSA_get_default_method()->flags, 0);
  EXPECT_EQ(rsa->references, 1u);
  EXPECT_EQ(rsa->n, nullptr);
  EXPECT_FALSE(RSA_is_opaque(rsa.get()));
  EXPECT_EQ(RSA_up_ref(rsa.get()), 1);
  RSA_free(rsa.get());  // the second reference
  EXPECT_EQ(rsa->references, 1u);
  RSA_free(nullptr);

  // An engine's method: its flags become the key's, its hooks are called.
  RSA_METHOD meth = {};
  meth.init = counting_init;
  meth.finish = counting_finish;
  meth.size = fixed_size;
  meth.flags = RSA_FLAG_OPAQUE | RSA_FLAG_NO_BLINDING;
  // The engine holds a pointer to the method, so the later change of meth.init is seen through the
  // same engine. meth must outlive the keys made from it, which point to it.
  const ENGINE engine = {&meth, nullptr};
  init_calls = finish_calls = 0;
  RSA* with_engine = RSA_new_method(&engine);
  ASSERT_NE(with_engine, nullptr);
  EXPECT_EQ(with_engine->meth, &meth);
  EXPECT_EQ(with_engine->flags, RSA_FLAG_OPAQUE | RSA_FLAG_NO_BLINDING);
  EXPECT_TRUE(RSA_is_opaque(with_engine));
  EXPECT_EQ(RSA_size(with_engine), 77u);
  EXPECT_EQ(init_calls, 1);
  RSA_free(with_engine);
  EXPECT_EQ(finish_calls, 1);

  // An engine without an RSA method gives the default one; a refusing init gives null and no
  // error.
  const ENGINE empty = {nullptr, nullptr};
  Rsa plain(RSA_new_method(&empty));
  EXPECT_EQ(plain->meth, RSA_get_default_method());
  meth.init = refusing_init;
  EXPECT_EQ(RSA_new_method(&engine), nullptr);
  EXPECT_EQ(init_calls, 2);
  EXPECT_ERRORS();

  // Sizes come from n.
  plain->n = bn_from_hex("1" + std::string(510, '0') + "1");  // 2045 bits
  // The text has 512 hex digits, and the leading 1 takes one bit: 511 * 4 + 1 = 2045. Rounded up
  // to whole bytes that is 256, since 255 bytes hold 2040 bits.
  EXPECT_EQ(RSA_bits(plain.get()), 2045u);
  EXPECT_EQ(RSA_size(plain.get()), 256u);
}

TEST_F(RsaKey, KindsFromComponentPresence) {
  // One good key serves the whole table; the mask decides which parts are set, so the kind can
  // depend on presence and not on values. p and q count as a pair and need d beside them; a lone
  // one makes the key invalid.
  const RsaKeyHex k = t::openssl_rsa_key(1024);
  using namespace tessil_test;
  const struct {
    unsigned parts;
    rsa_key_type_for_checking kind;
  } cases[] = {
      {kRsaPublic, RSA_KEY_TYPE_FOR_CHECKING_PUBLIC},
      {kRsaPublic | kRsaD, RSA_KEY_TYPE_FOR_CHECKING_PRIVATE_MIN},
      {kRsaPublic | kRsaD | kRsaP | kRsaQ, RSA_KEY_TYPE_FOR_CHECKING_PRIVATE},
      {kRsaAll, RSA_KEY_TYPE_FOR_CHECKING_PRIVATE_CRT},
      {kRsaN | kRsaD, RSA_KEY_TYPE_FOR_CHECKING_PRIVATE_STRIP},
      {0, RSA_KEY_TYPE_FOR_CHECKING_INVALID},
      {kRsaAll & ~kRsaN, RSA_KEY_TYPE_FOR_CHECKING_INVALID},
      {kRsaN, RSA_KEY_TYPE_FOR_CHECKING_INVALID},
      {kRsaN | kRsaD | kRsaP, RSA_KEY_TYPE_FOR_CHECKING_INVALID},
      {kRsaPublic | kRsaP | kRsaQ, RSA_KEY_TYPE_FOR_CHECKING_INVALID},
      {kRsaPublic | kRsaD | kRsaQ, RSA_KEY_TYPE_FOR_CHECKING_INVALID},
      {kRsaPublic | kRsaD | kRsaP, RSA_KEY_TYPE_FOR_CHECKING_INVALID},
      {kRsaPublic | kRsaD | kRsaIqmp, RSA_KEY_TYPE_FOR_CHECKING_INVALID},
      // CRT values come all or none.
      {kRsaAll & ~(kRsaDmp1 | kRsaDmq1), RSA_KEY_TYPE_FOR_CHECKING_INVALID},
      {kRsaAll & ~kRsaIqmp, RSA_KEY_TYPE_FOR_CHECKING_INVALID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parts);
    Rsa rsa = make_rsa(k, c.parts);
    EXPECT_EQ(determine_key_type_for_checking(rsa.get()), c.kind);
  }
}

TEST_F(RsaKey, PublicComponentBounds) {
  const Num n2048 = pow2_plus_one(2047);
  // The rows sit on both sides of a limit: 2^33 - 1 has 33 bits and passes, 2^33 + 1 has 34 and
  // needs the large-exponent flag, and e = n is refused even with that flag. For n, 2^16383 + 1
  // has 16384 bits and passes, while one bit more is too large. A null n or e leaves the component
  // out.
  const struct {
    const char* name;
    Num n;
    Num e;
    int flags;
    int reason;  // 0: accepted
  } cases[] = {
      {"e = 3", pow2_plus_one(2047), t::num(3), 0, 0},
      {"e = 3, tiny n", t::num(15), t::num(3), 0, 0},
      {"e = 1", pow2_plus_one(2047), t::num(1), 0, RSA_R_BAD_E_VALUE},
      {"e = 2", pow2_plus_one(2047), t::num(2), 0, RSA_R_BAD_E_VALUE},
      {"e = 0", pow2_plus_one(2047), t::num(0), 0, RSA_R_BAD_E_VALUE},
      {"e = -3", pow2_plus_one(2047), t::num(-3), 0, RSA_R_BAD_E_VALUE},
      {"e = 2^33 - 1", pow2_plus_one(2047), t::num((1LL << 33) - 1), 0, 0},
      {"e = 2^33 + 1", pow2_plus_one(2047), pow2_plus_one(33), 0, RSA_R_BAD_E_VALUE},
      {"e = 2^33 + 1, large e allowed", pow2_plus_one(2047), pow2_plus_one(33),
       RSA_FLAG_LARGE_PUBLIC_EXPONENT, 0},
      {"e = n, large e allowed", pow2_plus_one(2047), pow2_plus_one(2047),
       RSA_FLAG_LARGE_PUBLIC_EXPONENT, RSA_R_BAD_E_VALUE},
      {"16,384-bit n", pow2_plus_one(16383), t::num(65537), 0, 0},
      {"16,385-bit n", pow2_plus_one(16384), t::num(65537), 0, RSA_R_MODULUS_TOO_LARGE},
      {"even n", t::num(1LL << 40), t::num(65537), 0, RSA_R_BAD_RSA_PARAMETERS},
      {"negative n", t::num(-15), t::num(3), 0, RSA_R_BAD_RSA_PARAMETERS},
      {"no e", pow2_plus_one(2047), nullptr, 0, RSA_R_VALUE_MISSING},
      {"no e, allowed", pow2_plus_one(2047), nullptr, RSA_FLAG_NO_PUBLIC_EXPONENT, 0},
      {"no n", nullptr, t::num(3), 0, RSA_R_VALUE_MISSING},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rsa rsa(RSA_new());
    // The key frees its components and the const row keeps its own, so the key gets copies.
    rsa->n = c.n == nullptr ? nullptr : BN_dup(c.n.get());
    rsa->e = c.e == nullptr ? nullptr : BN_dup(c.e.get());
    rsa->flags = c.flags;
    EXPECT_EQ(is_public_component_of_rsa_key_good(rsa.get()), c.reason == 0);
    if (c.reason == 0) {
      EXPECT_ERRORS();
    } else {
      EXPECT_ERRORS({ERR_LIB_RSA, c.reason});
    }
  }
}

// The hex of the number `hex` plus `delta`.
std::string plus(const std::string& hex, long delta) {
  // The sign is split off because the word functions take unsigned values. The result is written
  // in whole bytes, so its length can differ from the input's: ff plus 1 gives 0100. A sum of zero
  // would give an empty string.
  Num bn(bn_from_hex(hex));
  EXPECT_TRUE(delta >= 0 ? BN_add_word(bn.get(), static_cast<BN_ULONG>(delta))
                         : BN_sub_word(bn.get(), static_cast<BN_ULONG>(-delta)));
  std::vector<uint8_t> bytes(BN_num_bytes(bn.get()));
  BN_bn2bin(bn.get(), bytes.data());
  return tessil_test::to_hex(bytes);
}

TEST_F(RsaKey, CheckKeyOnGoodAndCorruptedKeys) {
  const RsaKeyHex good = t::openssl_rsa_key(2048);
  using namespace tessil_test;
  auto corrupt = [&](auto change) {
    RsaKeyHex k = good;
    change(k);
    return k;
  };
  // A change is chosen to get past the earlier checks: n + 2 is still odd and fails on the product
  // of p and q, not on parity. Swapping p and q is accepted because the product is the same; that
  // row leaves out the CRT values, which would no longer match their primes. The hex e 10000 is
  // 65536, an even number.
  const struct {
    const char* name;
    RsaKeyHex key;
    unsigned parts;
    int flags;
    std::vector<std::pair<int, int>> errors;  // empty: accepted
  } cases[] = {
      {"CRT key", good, kRsaAll, 0, {}},
      {"without CRT values", good, kRsaPublic | kRsaD | kRsaP | kRsaQ, 0, {}},
      {"public", good, kRsaPublic, 0, {}},
      {"n and e and d", good, kRsaPublic | kRsaD, 0, {}},
      {"stripped, allowed", good, kRsaN | kRsaD, RSA_FLAG_NO_PUBLIC_EXPONENT, {}},
      {"stripped", good, kRsaN | kRsaD, 0, {{ERR_LIB_RSA, RSA_R_VALUE_MISSING}}},
      {"no dmp1 and dmq1", good, kRsaAll & ~(kRsaDmp1 | kRsaDmq1), 0,
       {{ERR_LIB_RSA, RSA_R_BAD_RSA_PARAMETERS}}},
      {"n changed", corrupt([](RsaKeyHex& k) { k.n = plus(k.n, 2); }), kRsaAll, 0,
       {{ERR_LIB_RSA, RSA_R_N_NOT_EQUAL_P_Q}}},
      {"p and q swapped", corrupt([](RsaKeyHex& k) { std::swap(k.p, k.q); }),
       kRsaPublic | kRsaD | kRsaP | kRsaQ, 0, {}},
      {"p = n", corrupt([](RsaKeyHex& k) { k.p = k.n; }), kRsaAll, 0,
       {{ERR_LIB_RSA, RSA_R_BAD_RSA_PARAMETERS}}},
      {"d changed", corrupt([](RsaKeyHex& k) { k.d = plus(k.d, 2); }), kRsaAll, 0,
       {{ERR_LIB_RSA, RSA_R_D_E_NOT_CONGRUENT_TO_1}}},
      {"dmp1 changed", corrupt([](RsaKeyHex& k) { k.dmp1 = plus(k.dmp1, 2); }), kRsaAll, 0,
       {{ERR_LIB_RSA, RSA_R_CRT_VALUES_INCORRECT}}},
      {"dmq1 changed", corrupt([](RsaKeyHex& k) { k.dmq1 = plus(k.dmq1, -2); }), kRsaAll, 0,
       {{ERR_LIB_RSA, RSA_R_CRT_VALUES_INCORRECT}}},
      {"iqmp changed", corrupt([](RsaKeyHex& k) { k.iqmp = plus(k.iqmp, 1); }), kRsaAll, 0,
       {{ERR_LIB_RSA, RSA_R_CRT_VALUES_INCORRECT}}},
      {"e even", corrupt([](RsaKeyHex& k) { k.e = "10000"; }), kRsaAll, 0,
       {{ERR_LIB_RSA, RSA_R_BAD_E_VALUE}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rsa rsa = make_rsa(c.key, c.parts);
    rsa->flags = c.flags;
    EXPECT_EQ(RSA_check_key(rsa.get()), c.errors.empty());
    EXPECT_TRUE(t::ErrorsAre(c.errors));
    ERR_clear_error();
  }

  // iqmp + p is congruent but not reduced.
  Rsa unreduced = make_rsa(good);
  // The product with q is still 1 modulo p, so a check of the congruence alone would pass this
  // key; the check must also see that iqmp is not below p.
  ASSERT_TRUE(BN_add(unreduced->iqmp, unreduced->iqmp, unreduced->p));
  EXPECT_FALSE(RSA_check_key(unreduced.get()));
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_CRT_VALUES_INCORRECT});

  EXPECT_FALSE(RSA_check_key(nullptr));
  EXPECT_ERRORS({ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER});
  Rsa empty(RSA_new());
  EXPECT_FALSE(RSA_check_key(empty.get()));
  EXPECT_ERRORS({ERR_LIB_RSA, RSA_R_BAD_RSA_PARAMETERS});
}

TEST_F(RsaKey, SmallFactorsTableIsTheProductOfTheOddPrimesTo751) {
  Num product(BN_new());
  ASSERT_TRUE(BN_one(product.get()));
  int count = 0;
  // Trial division by odd numbers up to the square root. For p = 3 the inner loop does not run, as
  // 3 * 3 > 3, and prime stays true; for p = 9 the divisor 3 clears it. Once cleared, prime stays
  // false, since it is and-ed with its own value.
  for (BN_ULONG p = 3; p <= 751; p += 2) {
    bool prime = true;
    for (BN_ULONG d = 3; d * d <= p; d += 2) prime = prime && p % d != 0;
    if (prime) {
      ASSERT_TRUE(BN_mul_word(product.get(), p));
      count++;
    }
  }
  EXPECT_EQ(count, 132);
  const BIGNUM* table = rsa_small_factors();
  EXPECT_EQ(BN_cmp(table, product.get()), 0);
  EXPECT_EQ(BN_num_bits(table), 1037u);
  // 1037 bits need 17 words of 64 bits, as 16 words hold 1024. width and dmax are equal, so the
  // number has no spare words.
  EXPECT_EQ(table->width, 17);
  EXPECT_EQ(table->dmax, 17);
  EXPECT_FALSE(table->neg);
  EXPECT_TRUE(table->flags & BN_FLG_STATIC_DATA);
}

TEST_F(RsaKey, CheckFipsPublicRules) {
  const auto keys = t::openssl_rsa_keys({{2048, 65537}, {2048, 3}});
  const RsaKeyHex& k = keys[0];
  using namespace tessil_test;
  auto public_key = [](Num n, Num e) {
    Rsa rsa(RSA_new());
    rsa->n = n.release();
    rsa->e = e.release();
    return rsa;
  };
  auto times = [](const std::string& hex, BN_ULONG w) {
    Num bn(bn_from_hex(hex));
    EXPECT_TRUE(BN_mul_word(bn.get(), w));
    return bn;
  };
  // The square of a large prime is odd and has no small factor, so the small-factor table cannot
  // catch it and it has to be refused as a prime power.
  Num p_squared(BN_new());
  {
    Num p(bn_from_hex(k.p));
    Ctx ctx(BN_CTX_new());
    ASSERT_TRUE(BN_sqr(p_squared.get(), p.get(), ctx.get()));
  }
  // e = 65535 is odd but falls just under the 65537 that passes, while 2^256 + 1 has 257 bits and
  // already breaks the public-component rule for e. 751 is the largest prime in the small-factor
  // table.
  const struct {
    const char* name;
    Rsa rsa;
    std::vector<std::pair<int, int>> errors;
  } cases[] = {
      {"CRT key, e = 65537", make_rsa(k), {}},
      {"public, e = 65537", make_rsa(k, kRsaPublic), {}},
      {"n, e, d", make_rsa(k, kRsaPublic | kRsaD), {}},
      {"e = 3", make_rsa(keys[1]), {{ERR_LIB_RSA, RSA_R_PUBLIC_KEY_VALIDATION_FAILED}}},
      {"e = 65535", public_key(Num(bn_from_hex(k.n)), t::num(65535)),
       {{ERR_LIB_RSA, RSA_R_PUBLIC_KEY_VALIDATION_FAILED}}},
      {"e of 257 bits", public_key(Num(bn_from_hex(k.n)), pow2_plus_one(256)),
       {{ERR_LIB_RSA, RSA_R_BAD_E_VALUE}}},
      {"factor 751", public_key(times(k.p, 751), t::num(65537)),
       {{ERR_LIB_RSA, RSA_R_PUBLIC_KEY_VALIDATION_FAILED}}},
      {"prime power", public_key(std::move(p_squared), t::num(65537)),
       {{ERR_LIB_RSA, RSA_R_PUBLIC_KEY_VALIDATION_FAILED}}},
      {"prime", public_key(Num(bn_from_hex(k.p)), t::num(65537)),
       {{ERR_LIB_RSA, RSA_R_PUBLIC_KEY_VALIDATION_FAILED}}},
      {"stripped", make_rsa(k, kRsaN | kRsaD), {{ERR_LIB_RSA, RSA_R_BAD_RSA_PARAMETERS}}},
      {"no CRT values of two", make_rsa(k, kRsaAll & ~(kRsaDmp1 | kRsaDmq1)),
       {{ERR_LIB_RSA, RSA_R_BAD_RSA_PARAMETERS}}},
      {"d changed", [&] {
         Rsa rsa = make_rsa(k);
         EXPECT_TRUE(BN_add_word(rsa->d, 2));
         return rsa;
       }(),
       {{ERR_LIB_RSA, RSA_R_D_E_NOT_CONGRUENT_TO_1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag lets a key without e pass RSA_check_key, as that check's own test shows, so the
    // refusal seen here comes from the stricter check. The row is const, but the key it points to
    // is not.
    if (std::string(c.name) == "stripped") c.rsa->flags |= RSA_FLAG_NO_PUBLIC_EXPONENT;
    EXPECT_EQ(RSA_check_fips(c.rsa.get()), c.errors.empty());
    EXPECT_TRUE(t::ErrorsAre(c.errors));
    ERR_clear_error();
  }
  EXPECT_FALSE(RSA_check_fips(nullptr));
  EXPECT_ERRORS({ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER});

  // A factor of 757 is past the small-factor table. (The whole check on such a modulus is left
  // out: its Miller-Rabin witnesses find the factor 757 often enough to fail it by chance.)
  Ctx ctx(BN_CTX_new());
  Num gcd(BN_new());
  for (const auto& [factor, common] : {std::pair{751, 751}, std::pair{757, 1}}) {
    SCOPED_TRACE(factor);
    // p is a large prime, so what n shares with the table can come from the factor alone: 751 is
    // in the product and the gcd is 751, 757 is not and the gcd is 1.
    Num n = times(k.p, factor);
    ASSERT_TRUE(BN_gcd(gcd.get(), n.get(), rsa_small_factors(), ctx.get()));
    EXPECT_TRUE(BN_is_word(gcd.get(), common));
  }
}

TEST_F(RsaKey, FreezingBuildsTheCachedValuesAndFillsInIqmp) {
  const RsaKeyHex k = t::openssl_rsa_key(2048);
  using namespace tessil_test;
  Rsa rsa = make_rsa(k, kRsaAll & ~kRsaIqmp);
  Ctx ctx(BN_CTX_new());
  frozen_count = 0;
  ASSERT_TRUE(freeze_private_key(rsa.get(), ctx.get()));
  EXPECT_TRUE(rsa->private_key_frozen);
  EXPECT_EQ(frozen_count, 1);
  ASSERT_NE(rsa->iqmp, nullptr);
  Num iqmp(bn_from_hex(k.iqmp));
  EXPECT_EQ(BN_cmp(rsa->iqmp, iqmp.get()), 0);
  ASSERT_NE(rsa->mont_n, nullptr);
  ASSERT_NE(rsa->mont_p, nullptr);
  ASSERT_NE(rsa->mont_q, nullptr);
  EXPECT_EQ(BN_cmp(&rsa->mont_n->N, rsa->n), 0);
  EXPECT_EQ(BN_cmp(&rsa->mont_p->N, rsa->p), 0);
  // The fixed copies are as wide as their moduli and equal in value.
  EXPECT_EQ(rsa->d_fixed->width, rsa->mont_n->N.width);
  EXPECT_EQ(rsa->dmp1_fixed->width, rsa->mont_p->N.width);
  EXPECT_EQ(rsa->dmq1_fixed->width, rsa->mont_q->N.width);
  EXPECT_EQ(BN_cmp(rsa->d_fixed, rsa->d), 0);
  EXPECT_EQ(BN_cmp(rsa->dmp1_fixed, rsa->dmp1), 0);
  Num back(BN_new());
  // iqmp_mont is held in Montgomery form modulo p and cannot be compared with iqmp directly; the
  // conversion back must use the context of p.
  ASSERT_TRUE(BN_from_montgomery(back.get(), rsa->iqmp_mont, rsa->mont_p, ctx.get()));
  EXPECT_EQ(BN_cmp(back.get(), iqmp.get()), 0);

  // Frozen once: a second call changes nothing. Invalidation clears everything.
  BN_MONT_CTX* mont_p = rsa->mont_p;
  ASSERT_TRUE(freeze_private_key(rsa.get(), ctx.get()));
  EXPECT_EQ(rsa->mont_p, mont_p);
  EXPECT_EQ(frozen_count, 1);
  rsa_invalidate_key(rsa.get());
  EXPECT_FALSE(rsa->private_key_frozen);
  EXPECT_EQ(rsa->mont_n, nullptr);
  EXPECT_EQ(rsa->mont_p, nullptr);
  EXPECT_EQ(rsa->d_fixed, nullptr);
  EXPECT_EQ(rsa->iqmp_mont, nullptr);
  EXPECT_NE(rsa->iqmp, nullptr);  // a component, not a cached value

  // A public key freezes to its Montgomery context of n; one without e has no CRT values.
  Rsa pub = make_rsa(k, kRsaPublic);
  ASSERT_TRUE(freeze_private_key(pub.get(), ctx.get()));
  EXPECT_NE(pub->mont_n, nullptr);
  EXPECT_EQ(pub->d_fixed, nullptr);
  // p, q and the CRT values are present here; lacking e is enough to leave the contexts and values
  // of the CRT path unbuilt, while d_fixed is still made.
  Rsa no_e = make_rsa(k, kRsaAll & ~kRsaE);
  ASSERT_TRUE(freeze_private_key(no_e.get(), ctx.get()));
  EXPECT_NE(no_e->d_fixed, nullptr);
  EXPECT_EQ(no_e->mont_p, nullptr);
  EXPECT_EQ(no_e->iqmp_mont, nullptr);

  // An even modulus cannot be frozen; the key stays unfrozen and usable.
  Rsa even = make_rsa(k, kRsaPublic);
  // n is a product of odd primes, so n + 1 is even, and Montgomery reduction needs an odd modulus.
  ASSERT_TRUE(BN_add_word(even->n, 1));
  EXPECT_FALSE(freeze_private_key(even.get(), ctx.get()));
  EXPECT_FALSE(even->private_key_frozen);
  ERR_clear_error();
}

TEST_F(RsaKey, ConcurrentFreezingBuildsOnce) {
  const RsaKeyHex k = t::openssl_rsa_key(2048);
  Rsa rsa = make_rsa(k);
  frozen_count = 0;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; i++) {
    // The threads share the key and ok by reference, so both must live until the joins below. A
    // BN_CTX is not made for use by several threads at once, so a thread creates its own.
    threads.emplace_back([&] {
      BN_CTX* ctx = BN_CTX_new();
      // Adds the returned 1 of a success. A thread that finds the key already frozen must also
      // succeed, so the sum is 16 while the hook ran once.
      ok += freeze_private_key(rsa.get(), ctx);
      BN_CTX_free(ctx);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, 16);
  EXPECT_EQ(frozen_count, 1);
}

}  // namespace
