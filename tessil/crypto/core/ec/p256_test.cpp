// The P-256 method's own rows (the rows every NIST method shares run in nistp_test.cpp): the
// generator table entry by entry, the signed-window recodings, the generator multiplication's
// edge windows and random scalars against python3, the constant-time and variable-time
// generator parts, the public double multiplication's cancelling and doubling cases, the
// inversions modulo the order, addition against doubling, the processor paths under every
// capability mask, and the constant-time cases.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/ec/internal.hpp"
#include "tessil/crypto/core/ec/p256.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/bn.hpp"
#include "tessil/test/ec.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/secret.hpp"

namespace tessil_test {
namespace {

using tessil::kP256Dispatched;
using tessil::kP256Portable;
using tessil::crypto_word_t;
using tessil::P256_POINT_AFFINE;

class EcP256 : public CleanErrorQueue {
 protected:
  const EC_GROUP* group = tessil::EC_group_p256();
  const tessil::EC_METHOD* meth = group->meth;
};

// The low four words of each coordinate, the ones the method writes.
bool same_words(const EC_JACOBIAN& a, const EC_JACOBIAN& b) {
  constexpr size_t kBytes = 4 * sizeof(BN_ULONG);
  return std::memcmp(a.X.words, b.X.words, kBytes) == 0 &&
         std::memcmp(a.Y.words, b.Y.words, kBytes) == 0 &&
         std::memcmp(a.Z.words, b.Z.words, kBytes) == 0;
}

bool all_zero(const EC_JACOBIAN& p) {
  static const EC_JACOBIAN kZero = {};
  return same_words(p, kZero);
}

EC_JACOBIAN mul_base(const tessil::p256_kernel_set& k, const EC_SCALAR& s) {
  EC_JACOBIAN r = {};
  tessil::p256_point_mul_base(k, &r, &s);
  return r;
}

EC_JACOBIAN mul_public(const tessil::p256_kernel_set& k, const EC_SCALAR& g, const EC_JACOBIAN& p,
                       const EC_SCALAR& s) {
  EC_JACOBIAN r = {};
  tessil::p256_points_mul_public(k, &r, &g, &p, &s);
  return r;
}

EC_JACOBIAN mul(const tessil::p256_kernel_set& k, const EC_JACOBIAN& p, const EC_SCALAR& s) {
  EC_JACOBIAN r = {};
  tessil::p256_point_mul(k, &r, &p, &s);
  return r;
}

// Every entry j - 1 of subtable i is j 2^(7i) G, against python3; the table sits on a 4096-byte
// boundary and its first entry is the group's generator.
TEST_F(EcP256, GeneratorTableEntryByEntry) {
  EXPECT_EQ(reinterpret_cast<uintptr_t>(tessil::ecp_nistz256_precomputed) % 4096, 0u);
  EXPECT_EQ(sizeof(tessil::ecp_nistz256_precomputed), 151552u);
  const P256_POINT_AFFINE& first = tessil::ecp_nistz256_precomputed[0][0];
  EXPECT_EQ(std::memcmp(first.X, group->generator.raw.X.words, 32), 0);
  EXPECT_EQ(std::memcmp(first.Y, group->generator.raw.Y.words, 32), 0);
  std::istringstream out(python_curves_output(R"(
C = curve('P256')
p = C[0]
B = C[4]
for i in range(37):
    P = B
    for j in range(64):
        print('%x,%x' % (P[0] * 2**256 % p, P[1] * 2**256 % p))
        P = add(C, P, B)
    for _ in range(7):
        B = add(C, B, B)
)",
                                              ""));
  for (size_t i = 0; i < 37; i++) {
    for (size_t j = 0; j < 64; j++) {
      const P256_POINT_AFFINE& e = tessil::ecp_nistz256_precomputed[i][j];
      std::string want;
      out >> want;
      const auto [wx, wy] = split_text(want);
      EXPECT_EQ(lower_hex(words_num(e.X, 4).get()), wx) << i << " " << j;
      EXPECT_EQ(lower_hex(words_num(e.Y, 4).get()), wy) << i << " " << j;
    }
  }
}

// The recoded digit of every window value: (v + 1) / 2 less 2^w when the top bit is set; the
// extreme values and the negative zero spelled out.
TEST_F(EcP256, BoothRecoding) {
  struct Case {
    crypto_word_t (*recode)(crypto_word_t);
    int w;
  };
  for (const Case& c : {Case{tessil::p256_booth_recode_w7, 7}, Case{tessil::p256_booth_recode_w5, 5}}) {
    for (crypto_word_t v = 0; v < (crypto_word_t{2} << c.w); v++) {
      const crypto_word_t r = c.recode(v);
      const int64_t want = static_cast<int64_t>((v + 1) >> 1) -
                           (static_cast<int64_t>(v >> c.w) << c.w);
      const int64_t got = (r & 1) ? -static_cast<int64_t>(r >> 1) : static_cast<int64_t>(r >> 1);
      EXPECT_EQ(got, want) << c.w << " " << v;
      EXPECT_LE(r >> 1, crypto_word_t{1} << (c.w - 1));
    }
  }
  EXPECT_EQ(tessil::p256_booth_recode_w7(0x7f), 2u * 64);      // +64
  EXPECT_EQ(tessil::p256_booth_recode_w7(0x80), 2u * 64 + 1);  // -64
  EXPECT_EQ(tessil::p256_booth_recode_w7(0xff), 1u);           // -0
  EXPECT_EQ(tessil::p256_booth_recode_w5(0x1f), 2u * 16);
  EXPECT_EQ(tessil::p256_booth_recode_w5(0x20), 2u * 16 + 1);
  EXPECT_EQ(tessil::p256_booth_recode_w5(0x3f), 1u);
}

// The generator multiplication's rows: 0 gives all-zero coordinates, 1 the generator with the
// Montgomery one as Z, n - 1 its negative; windows of 0x7f, 0x80 and 0xff at every position and
// 10^4 random scalars against python3; the variable-time generator part gives the same words.
TEST_F(EcP256, GeneratorMultiplication) {
  const EC_SCALAR zero = {};
  const EC_JACOBIAN at_zero = mul_base(kP256Dispatched, zero);
  EXPECT_TRUE(all_zero(at_zero));
  Num one = num(1);
  const EC_JACOBIAN g = mul_base(kP256Dispatched, scalar_of(group, one.get()));
  EXPECT_TRUE(same_words(g, group->generator.raw));
  const uint64_t kMontOne[4] = {1, 0xffffffff00000000, 0xffffffffffffffff, 0x00000000fffffffe};
  EXPECT_EQ(std::memcmp(g.Z.words, kMontOne, sizeof(kMontOne)), 0);

  std::vector<Num> scalars;
  Num n_minus_1(tessil::BN_dup(&group->order.N));
  tessil::BN_sub_word(n_minus_1.get(), 1);
  scalars.push_back(std::move(n_minus_1));
  // Window i covers bits 7i - 1 ... 7i + 6.
  for (BN_ULONG v : {0x7f, 0x80, 0xff}) {
    for (int i = 1; i < 36; i++) {
      Num k = num(0);
      tessil::BN_set_word(k.get(), v);
      tessil::BN_lshift(k.get(), k.get(), 7 * i - 1);
      scalars.push_back(std::move(k));
    }
  }
  std::mt19937_64 rng(1611);
  for (int i = 0; i < 10000; i++) scalars.push_back(random_below_order(group, rng));
  // One random scalar with each top window value too.
  for (BN_ULONG v : {0x7f, 0x80, 0xff}) {
    Num k = random_below_order(group, rng);
    tessil::BN_mask_bits(k.get(), 247);
    for (int b = 247; b < 255; b++) {
      if ((v >> (b - 247)) & 1) tessil::BN_set_bit(k.get(), b);
    }
    scalars.push_back(std::move(k));
  }

  std::string input;
  for (const Num& k : scalars) input += lower_hex(k.get()) + "\n";
  std::istringstream out(python_curves_output(R"(
for line in open(sys.argv[1]):
    print(text(pub('P256', int(line, 16))))
)",
                                              input));
  const EC_JACOBIAN q = mul_base(kP256Dispatched, scalar_of(group, num(3).get()));
  for (const Num& k : scalars) {
    std::string want;
    out >> want;
    const EC_SCALAR s = scalar_of(group, k.get());
    const EC_JACOBIAN ct = mul_base(kP256Dispatched, s);
    ASSERT_EQ(affine_text(group, ct), want) << lower_hex(k.get());
    // The public multiplication with p_scalar 0 is its generator part alone.
    EXPECT_TRUE(same_words(ct, mul_public(kP256Dispatched, s, q, zero))) << lower_hex(k.get());
  }
}

// The public double multiplication: either scalar zero, the two parts cancelling (all-zero
// result) and the two parts equal (the doubled point).
TEST_F(EcP256, PublicMultiplicationRows) {
  std::mt19937_64 rng(1612);
  const EC_SCALAR zero = {};
  for (int i = 0; i < 20; i++) {
    Num m = random_below_order(group, rng), a = random_below_order(group, rng);
    const EC_SCALAR sm = scalar_of(group, m.get()), sa = scalar_of(group, a.get());
    const EC_JACOBIAN P = mul_base(kP256Dispatched, sm);  // P = m G
    const EC_JACOBIAN only_p = mul_public(kP256Dispatched, zero, P, sa);
    const EC_JACOBIAN by_mul = mul(kP256Dispatched, P, sa);
    EXPECT_EQ(tessil::ec_GFp_simple_points_equal(group, &only_p, &by_mul), 1);
    EXPECT_TRUE(same_words(mul_public(kP256Dispatched, sa, P, zero), mul_base(kP256Dispatched, sa)));

    // g = -a m: g G + a P = 0; g = a m: g G + a P = 2 a m G.
    Ctx ctx(tessil::BN_CTX_new());
    Num am(tessil::BN_new()), neg(tessil::BN_new());
    tessil::BN_mod_mul(am.get(), a.get(), m.get(), &group->order.N, ctx.get());
    tessil::BN_sub(neg.get(), &group->order.N, am.get());
    const EC_JACOBIAN cancel = mul_public(kP256Dispatched, scalar_of(group, neg.get()), P, sa);
    EXPECT_TRUE(all_zero(cancel));
    const EC_JACOBIAN twice = mul_public(kP256Dispatched, scalar_of(group, am.get()), P, sa);
    EC_JACOBIAN want;
    const EC_JACOBIAN amg = mul_base(kP256Dispatched, scalar_of(group, am.get()));
    meth->dbl(group, &want, &amg);
    EXPECT_EQ(affine_text(group, twice), affine_text(group, want));
  }
}

// The fixed inversion chain: the Montgomery one maps to itself, 0 to 0, random values to
// a^(n-2) in Montgomery form; the variable-time inverse of plain values gives the same words
// as the generic one, and 0 for 0.
TEST_F(EcP256, InversionsModuloTheOrder) {
  const tessil::BIGNUM* n = &group->order.N;
  Ctx ctx(tessil::BN_CTX_new());
  Num r_mod_n(tessil::BN_new()), n_minus_2(tessil::BN_dup(n));
  tessil::BN_set_bit(r_mod_n.get(), 256);
  tessil::BN_nnmod(r_mod_n.get(), r_mod_n.get(), n, ctx.get());
  tessil::BN_sub_word(n_minus_2.get(), 2);
  EC_SCALAR out;
  const EC_SCALAR mont_one = scalar_of(group, r_mod_n.get());
  tessil::ecp_nistz256_inv0_mod_ord(group, &out, &mont_one);
  EXPECT_EQ(std::memcmp(out.words, mont_one.words, 32), 0);
  const EC_SCALAR zero = {};
  tessil::ecp_nistz256_inv0_mod_ord(group, &out, &zero);
  EXPECT_EQ(std::memcmp(out.words, zero.words, 32), 0);
  EXPECT_EQ(tessil::ecp_nistz256_scalar_to_montgomery_inv_vartime(group, &out, &zero), 0);
  EXPECT_EQ(tessil::ec_simple_scalar_to_montgomery_inv_vartime(group, &out, &zero), 0);
  EXPECT_TRUE(ErrorsAre({}));

  std::mt19937_64 rng(1613);
  for (int i = 0; i < 200; i++) {
    // The input a R gives a^-1 R = a^(n-2) R mod n.
    Num a = random_below_order(group, rng);
    Num a_mont(tessil::BN_new()), want(tessil::BN_new());
    tessil::BN_mod_mul(a_mont.get(), a.get(), r_mod_n.get(), n, ctx.get());
    tessil::BN_mod_exp_mont(want.get(), a.get(), n_minus_2.get(), n, ctx.get(), nullptr);
    tessil::BN_mod_mul(want.get(), want.get(), r_mod_n.get(), n, ctx.get());
    const EC_SCALAR in = scalar_of(group, a_mont.get());
    tessil::ecp_nistz256_inv0_mod_ord(group, &out, &in);
    EXPECT_EQ(lower_hex(words_num(out.words, 4).get()), lower_hex(want.get()));
    EC_SCALAR vt, generic;
    const EC_SCALAR plain = scalar_of(group, a.get());
    ASSERT_EQ(tessil::ecp_nistz256_scalar_to_montgomery_inv_vartime(group, &vt, &plain), 1);
    ASSERT_EQ(tessil::ec_simple_scalar_to_montgomery_inv_vartime(group, &generic, &plain), 1);
    EXPECT_EQ(std::memcmp(vt.words, generic.words, 32), 0);
    EXPECT_EQ(std::memcmp(vt.words, out.words, 32), 0);
  }
}

// Addition of a point and itself is its double; a point and its negative give infinity.
TEST_F(EcP256, AdditionAgainstDoubling) {
  std::mt19937_64 rng(1614);
  for (int i = 0; i < 50; i++) {
    Num k = random_below_order(group, rng);
    const EC_JACOBIAN p = mul_base(kP256Dispatched, scalar_of(group, k.get()));
    const EC_JACOBIAN q = rescale(group, p, random_felem(group, rng));
    EC_JACOBIAN sum, twice, neg = q, zero;
    meth->add(group, &sum, &p, &q);
    meth->dbl(group, &twice, &p);
    EXPECT_EQ(tessil::ec_GFp_simple_points_equal(group, &sum, &twice), 1);
    tessil::ec_GFp_simple_invert(group, &neg);
    meth->add(group, &zero, &p, &neg);
    EXPECT_EQ(tessil::ec_GFp_simple_is_at_infinity(group, &zero), 1);
  }
}

// Under every capability mask of the matrix: the generator, variable-point and public
// multiplications on the entries give the portable forms' words, and the variable-time inverse
// (beeu with AVX, else the fixed chain) the generic one's.
TEST(DispatchP256, EntriesEqualThePortableForms) {
  const EC_GROUP* group = tessil::EC_group_p256();
  std::mt19937_64 rng(1615);
  for (int i = 0; i < 50; i++) {
    Num a = random_below_order(group, rng), b = random_below_order(group, rng);
    const EC_SCALAR sa = scalar_of(group, a.get()), sb = scalar_of(group, b.get());
    const EC_JACOBIAN P = rescale(group, mul_base(kP256Portable, sb), random_felem(group, rng));
    EXPECT_TRUE(same_words(mul_base(kP256Dispatched, sa), mul_base(kP256Portable, sa)));
    EXPECT_TRUE(same_words(mul(kP256Dispatched, P, sa), mul(kP256Portable, P, sa)));
    EXPECT_TRUE(same_words(mul_public(kP256Dispatched, sa, P, sb),
                           mul_public(kP256Portable, sa, P, sb)));
    EC_SCALAR vt, generic;
    ASSERT_EQ(tessil::ecp_nistz256_scalar_to_montgomery_inv_vartime(group, &vt, &sa), 1);
    ASSERT_EQ(tessil::ec_simple_scalar_to_montgomery_inv_vartime(group, &generic, &sa), 1);
    EXPECT_EQ(std::memcmp(vt.words, generic.words, 32), 0);
  }
}

// Secret scalars reach no branch or address (memcheck): the generator multiplication with its
// table scans and the variable-point multiplication, on the entries and on the portable forms,
// and the fixed inversion chain.
TEST(ConstantTimeP256, MultiplicationsAndInversion) {
  const EC_GROUP* group = tessil::EC_group_p256();
  expect_secret_multiplications_match(group, 1616);
  std::mt19937_64 rng(1617);
  Num k = random_below_order(group, rng);
  EC_SCALAR s = scalar_of(group, k.get());
  const EC_JACOBIAN P = mul_base(kP256Portable, scalar_of(group, num(5).get()));
  const EC_JACOBIAN want_base = mul_base(kP256Portable, s), want_var = mul(kP256Portable, P, s);
  EC_SCALAR want_inv;
  tessil::ecp_nistz256_inv0_mod_ord(group, &want_inv, &s);
  secret(&s, sizeof(s));
  EC_JACOBIAN base = mul_base(kP256Portable, s), var = mul(kP256Portable, P, s);
  EC_SCALAR inv;
  tessil::ecp_nistz256_inv0_mod_ord(group, &inv, &s);
  declassify(&base, sizeof(base));
  declassify(&var, sizeof(var));
  declassify(&inv, sizeof(inv));
  EXPECT_TRUE(same_words(base, want_base));
  EXPECT_TRUE(same_words(var, want_var));
  EXPECT_EQ(std::memcmp(inv.words, want_inv.words, 32), 0);
}

}  // namespace
}  // namespace tessil_test
