// Square roots modulo primes of each shape (3 mod 4, 5 mod 8, 1 mod 8), the small moduli, and
// non-residues, against python3.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/bn.hpp"
#include "tessil/test/bn_oracle.hpp"
#include "tessil/test/fixtures.hpp"

namespace {

using namespace tessil;
using tessil_test::BigIntOracle;
using tessil_test::Ctx;
using tessil_test::make;
using tessil_test::Num;
using tessil_test::value_hex;

using BnSqrt = tessil_test::CleanErrorQueue;

Num word_num(BN_ULONG v) { return make({v}); }
using tessil_test::hex_num;

TEST_F(BnSqrt, Rows) {
  Ctx ctx(BN_CTX_new());
  struct Row {
    BN_ULONG a, p;
    long long root;  // -1: no root, with `reason`
    int reason;
  };
  const std::vector<Row> rows = {
      {5, 2, 1, 0},        {4, 2, 0, 0},       {3, 4, -1, BN_R_P_IS_NOT_PRIME},
      {3, 1, -1, BN_R_P_IS_NOT_PRIME},
      {0, 7, 0, 0},        {1, 7, 1, 0},       {1, 33, 1, 0},  // no reduction, no work
      {14, 7, 0, 0},                                        // a = 0 mod p but not 0
      {2, 7, 4, 0},        {3, 7, -1, BN_R_NOT_A_SQUARE},
      {10, 13, 7, 0},      {5, 13, -1, BN_R_NOT_A_SQUARE},
      {3, 17, -1, BN_R_NOT_A_SQUARE},
      {2, 33, -1, BN_R_P_IS_NOT_PRIME}, {4, 33, -1, BN_R_P_IS_NOT_PRIME},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("a = " + std::to_string(row.a) + ", p = " + std::to_string(row.p));
    Num a = word_num(row.a), p = word_num(row.p);
    BIGNUM* r = BN_mod_sqrt(nullptr, a.get(), p.get(), ctx.get());
    if (row.root < 0) {
      EXPECT_EQ(r, nullptr);
      EXPECT_ERRORS({ERR_LIB_BN, row.reason});
    } else {
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(value_hex(r), tessil_test::hex_of(static_cast<uint64_t>(row.root)));
      EXPECT_EQ(ERR_peek_error(), 0u);
    }
    BN_free(r);
  }
  // Every residue modulo 17 (e = 4) has a root that squares back; a caller's number is used and
  // never freed.
  Num p = word_num(17), in(BN_new());
  for (BN_ULONG a = 1; a < 17; a++) {
    Num an = word_num(a);
    bool residue = false;
    for (BN_ULONG x = 1; x < 17; x++) residue |= x * x % 17 == a;
    BIGNUM* r = BN_mod_sqrt(in.get(), an.get(), p.get(), ctx.get());
    if (!residue) {
      EXPECT_EQ(r, nullptr) << a;
      EXPECT_ERRORS({ERR_LIB_BN, BN_R_NOT_A_SQUARE});
      continue;
    }
    ASSERT_EQ(r, in.get()) << a;
    EXPECT_EQ(r->d[0] * r->d[0] % 17, a);
  }
}

// x^2 mod p for random x has a root r with r = x or r = p - x, for the NIST primes, 2^255 - 19
// and primes of 1 mod 8 (Tonelli-Shanks with e from 3 up); a non-residue fails.
TEST_F(BnSqrt, PrimesOfEveryShape) {
  std::mt19937_64 rng(tessil_test::test_seed());
  Ctx ctx(BN_CTX_new());
  std::vector<Num> primes;
  for (const char* hex : {
           "fffffffffffffffffffffffffffffffeffffffffffffffff",                  // P-192, 3 mod 4
           "ffffffffffffffffffffffffffffffff000000000000000000000001",          // P-224, e = 96
           "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff",  // P-256
           "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000ffffffff",
           "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed",  // 5 mod 8
       }) {
    primes.push_back(hex_num(hex));
  }
  primes.push_back(hex_num("1" + std::string(130, 'f')));  // P-521
  Num add = word_num(16), rem = word_num(1), add32 = word_num(64), rem32 = word_num(33);
  for (int i = 0; i < 3; i++) {
    Num p(BN_new());
    ASSERT_EQ(BN_generate_prime_ex(p.get(), 128 + 64 * i, 0, add.get(), rem.get(), nullptr), 1);
    primes.push_back(std::move(p));  // 1 mod 16
    Num q(BN_new());
    ASSERT_EQ(BN_generate_prime_ex(q.get(), 96, 0, add32.get(), rem32.get(), nullptr), 1);
    primes.push_back(std::move(q));  // 33 mod 64: e = 5
  }

  BigIntOracle oracle;
  struct Case {
    const BIGNUM* p;
    Num x, c;  // a root and a random value
  };
  std::vector<Case> cases;
  for (const Num& p : primes) {
    for (int k = 0; k < 4; k++) {
      Num x(BN_new()), c(BN_new());
      ASSERT_EQ(BN_rand_range_ex(x.get(), 1, p.get()), 1);
      ASSERT_EQ(BN_rand_range_ex(c.get(), 2, p.get()), 1);
      oracle.ask("isqr", {value_hex(c.get()), value_hex(p.get())});
      cases.push_back({p.get(), std::move(x), std::move(c)});
    }
  }
  const auto answers = oracle.answers();
  for (size_t i = 0; i < cases.size(); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE("p = " + value_hex(c.p));
    Num sq(BN_new()), r(BN_new()), back(BN_new()), neg(BN_new());
    ASSERT_EQ(BN_mod_sqr(sq.get(), c.x.get(), c.p, ctx.get()), 1);
    ASSERT_EQ(BN_mod_sqrt(r.get(), sq.get(), c.p, ctx.get()), r.get());
    ASSERT_EQ(BN_sub(neg.get(), c.p, c.x.get()), 1);
    EXPECT_TRUE(BN_cmp(r.get(), c.x.get()) == 0 || BN_cmp(r.get(), neg.get()) == 0);
    // A random value: a root that squares back, or (3, 110) for a non-residue.
    BIGNUM* rc = BN_mod_sqrt(nullptr, c.c.get(), c.p, ctx.get());
    if (answers[i] == "1") {
      ASSERT_NE(rc, nullptr);
      ASSERT_EQ(BN_mod_sqr(back.get(), rc, c.p, ctx.get()), 1);
      EXPECT_EQ(BN_cmp(back.get(), c.c.get()), 0);
    } else {
      EXPECT_EQ(rc, nullptr);
      EXPECT_ERRORS({ERR_LIB_BN, BN_R_NOT_A_SQUARE});
    }
    BN_free(rc);
  }
}

}  // namespace
