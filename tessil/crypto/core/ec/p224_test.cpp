// The P-224 method: limb conversions, the canonical form and the zero test on every layout a
// reduced element can have, inversion against python3, the point formulas' edge cases, the
// windows and the comb (the generator table entry by entry), the multiplications against the
// system libcrypto, and the constant-time cases.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/ec/internal.hpp"
#include "tessil/crypto/core/ec/p224.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/bn.hpp"
#include "tessil/test/ec.hpp"
#include "tessil/test/fixtures.hpp"

namespace tessil_test {
namespace {

using tessil::p224_felem;
using tessil::p224_limb;

// The largest limb of the canonical form. It cuts 56-bit pieces out of 64-bit words and is also
// the upper bound the contracted limbs are held to.
constexpr p224_limb kMask56 = (p224_limb{1} << 56) - 1;

class EcP224 : public CleanErrorQueue {
 protected:
  // Members are initialised in declaration order and p points into *group, so group has to stay
  // first.
  const EC_GROUP* group = tessil::EC_group_p224();
  const tessil::BIGNUM* p = &group->field.N;
};

// A value below 2^225 as limbs 0 to 2 below 2^56 and the rest in limb 3: the layout a reduced
// element has.
void limbs_of(const tessil::BIGNUM* v, p224_felem out) {
  // ASSERT_EQ compiles only in a function returning void, so the limbs go back through out. The
  // values passed in are below 2^225 and fit the four words.
  BN_ULONG w[4] = {0};
  ASSERT_EQ(tessil::bn_copy_words(w, 4, v), 1);
  out[0] = w[0] & kMask56;
  // Bits 56 to 111: the top 8 bits of w[0], then the low 48 of w[1]; the mask drops the rest of
  // w[1], which belongs to limb 2.
  out[1] = ((w[0] >> 56) | (w[1] << 8)) & kMask56;
  out[2] = ((w[1] >> 48) | (w[2] << 16)) & kMask56;
  // Bits 168 and up, deliberately unmasked: a value from 2^224 on needs a 57th bit here. 2^224
  // itself has w[3] = 2^32, which becomes limb 3 = 2^56.
  out[3] = (w[2] >> 40) | (w[3] << 24);
}

// The value of limbs in any layout.
Num value_of(const p224_felem in) {
  // Horner's rule from the top limb down. Limbs are added, not ORed, so one wider than 56 bits
  // carries into the next: {0, 0, 0, 2^56} gives 2^224.
  Num v = num(0);
  for (int i = 3; i >= 0; i--) {
    tessil::BN_lshift(v.get(), v.get(), 56);
    Num limb = num(0);
    tessil::BN_set_word(limb.get(), in[i]);
    tessil::BN_add(v.get(), v.get(), limb.get());
  }
  return v;
}

// The address of a value that lives to the end of the full expression.
const EC_SCALAR* addr(const EC_SCALAR& s) { return &s; }

// Goes through the conversion under test, so the result is the canonical value modulo p, whereas
// value_of reports the limbs as they stand. Layouts of the same element therefore compare equal
// here.
Num generic_value(const EC_GROUP* group, const p224_felem in) {
  EC_FELEM f = {};
  tessil::p224_felem_to_generic(&f, in);
  return words_num(f.words, group->field.N.width);
}

TEST_F(EcP224, LimbRoundTripsAndCanonicalForm) {
  // A fixed seed repeats the same values on every run, so a failure can be reproduced.
  std::mt19937_64 rng(1630);
  Num p_minus_1(tessil::BN_dup(p));
  tessil::BN_sub_word(p_minus_1.get(), 1);
  std::vector<Num> values;
  values.push_back(num(0));
  values.push_back(num(1));
  values.push_back(std::move(p_minus_1));
  for (int i = 0; i < 20; i++) values.push_back(random_below(p, rng));
  for (const auto& v : values) {
    const EC_FELEM f = felem_of(group, v.get());
    p224_felem limbs;
    tessil::p224_generic_to_felem(limbs, &f);
    EC_FELEM back = {};
    tessil::p224_felem_to_generic(&back, limbs);
    EXPECT_TRUE(tessil::ec_felem_equal(group, &f, &back)) << bn_bytes_hex(v.get());
  }

  // Reduced values in [0, 2p): below p unchanged, p itself, [p, 2^224) and [2^224, 2p) less p.
  auto add = [](const tessil::BIGNUM* a, const tessil::BIGNUM* b) {
    Num r(tessil::BN_new());
    tessil::BN_add(r.get(), a, b);
    return r;
  };
  auto pow2 = [](int k) {
    Num r = num(1);
    tessil::BN_lshift(r.get(), r.get(), k);
    return r;
  };
  // 2^96 - 2 is the distance from p to 2^224 - 1, the last value whose limb 3 still fits 56 bits.
  // Between p and there no limb shows that the value is too large; from 2^224 on, bit 56 of limb 3
  // does.
  Num one = num(1), two96m2 = pow2(96);
  tessil::BN_sub_word(two96m2.get(), 2);
  Num two224 = pow2(224), two_p = add(p, p);
  Num two_p_minus_1(tessil::BN_dup(two_p.get()));
  tessil::BN_sub_word(two_p_minus_1.get(), 1);
  std::vector<Num> reduced;
  reduced.push_back(Num(tessil::BN_dup(p)));
  reduced.push_back(add(p, one.get()));
  reduced.push_back(add(p, two96m2.get()));  // 2^224 - 1
  // Limbs {0, 0, 0, 2^56}; less p this is 2^96 - 1, so the excess in the top limb has to come back
  // in the low ones.
  reduced.push_back(Num(tessil::BN_dup(two224.get())));
  reduced.push_back(add(two224.get(), one.get()));
  reduced.push_back(std::move(two_p_minus_1));
  for (int i = 0; i < 20; i++) {
    Num r = random_below(p, rng);
    // Odd rounds land in [p, 2p), even ones in [1, p], so both outcomes of the final subtraction
    // are met.
    reduced.push_back(add(r.get(), i % 2 ? p : one.get()));
  }
  for (const auto& v : reduced) {
    SCOPED_TRACE(bn_bytes_hex(v.get()));
    p224_felem limbs, contracted;
    limbs_of(v.get(), limbs);
    Num want(tessil::BN_dup(v.get()));
    // The comparison includes equality, so p itself must become 0. One subtraction is enough
    // because every value in the list is below 2p.
    if (tessil::BN_cmp(want.get(), p) >= 0) tessil::BN_sub(want.get(), want.get(), p);
    tessil::p224_felem_contract(contracted, limbs);
    // Needed beside the value check: value_of carries overfull limbs, so a right value in a wrong
    // layout would pass that one.
    for (int i = 0; i < 4; i++) EXPECT_LE(contracted[i], kMask56);
    EXPECT_EQ(tessil::BN_cmp(value_of(contracted).get(), want.get()), 0);
    // Takes the uncontracted limbs, so the conversion has to bring them below p by itself.
    EXPECT_EQ(tessil::BN_cmp(generic_value(group, limbs).get(), want.get()), 0);
  }
}

TEST_F(EcP224, ZeroTestOnEveryLayout) {
  const p224_felem zero = {0, 0, 0, 0};
  // In p = 2^224 - 2^96 + 1, bit 96 is bit 40 of limb 1, which gives 2^56 - 2^40 there, ones above
  // it and 1 in limb 0.
  const p224_felem p_layout = {1, 0x00ffff0000000000, kMask56, kMask56};
  // 2p = 2^225 - 2^97 + 2: limb 1 is 2^56 - 2^41 and limb 3 holds 57 ones.
  const p224_felem two_p_layout = {2, 0x00fffe0000000000, kMask56, 0x01ffffffffffffff};
  const p224_felem one = {1, 0, 0, 0};
  // Limb 0 is that of 2p and the other limbs are those of p, so a test that matched each limb
  // against either layout separately would wrongly accept it.
  const p224_felem p_plus_1 = {2, 0x00ffff0000000000, kMask56, kMask56};
  EXPECT_EQ(tessil::p224_felem_is_zero(zero), 1u);
  EXPECT_EQ(tessil::p224_felem_is_zero(p_layout), 1u);
  EXPECT_EQ(tessil::p224_felem_is_zero(two_p_layout), 1u);
  EXPECT_EQ(tessil::p224_felem_is_zero(one), 0u);
  EXPECT_EQ(tessil::p224_felem_is_zero(p_plus_1), 0u);
  // Ties the handwritten constants to the group's own modulus.
  EXPECT_EQ(tessil::BN_cmp(value_of(p_layout).get(), p), 0);
  Num two_p(tessil::BN_new());
  tessil::BN_add(two_p.get(), p, p);
  EXPECT_EQ(tessil::BN_cmp(value_of(two_p_layout).get(), two_p.get()), 0);
  // x - x through the reduction is one of them.
  std::mt19937_64 rng(1631);
  for (int i = 0; i < 20; i++) {
    const EC_FELEM f = random_felem(group, rng);
    p224_felem a, r;
    tessil::p224_generic_to_felem(a, &f);
    tessil::p224_widefelem wide = {0};
    for (int j = 0; j < 4; j++) wide[j] = a[j];
    // The negation has to read a before the next reduction overwrites it; wide already holds a
    // copy of the old limbs.
    tessil::p224_felem_neg(r, a);
    tessil::p224_felem_reduce(a, wide);
    // a + r is a multiple of p but need not be 0 as an integer, so the reduced sum may come out in
    // another of the zero layouts.
    for (int j = 0; j < 4; j++) wide[j] = static_cast<tessil::p224_widelimb>(a[j]) + r[j];
    for (int j = 4; j < 7; j++) wide[j] = 0;
    tessil::p224_felem_reduce(r, wide);
    EXPECT_EQ(tessil::p224_felem_is_zero(r), 1u);
  }
}

TEST_F(EcP224, InversionAgainstPython) {
  std::mt19937_64 rng(1632);
  const p224_felem zero = {0, 0, 0, 0}, one = {1, 0, 0, 0};
  p224_felem r;
  // Zero has no inverse, yet the power p - 2 of it is simply 0: the function signals nothing, and
  // a caller that cares must test for zero itself.
  tessil::p224_felem_inv(r, zero);
  EXPECT_EQ(tessil::BN_is_zero(generic_value(group, r).get()), 1);
  tessil::p224_felem_inv(r, one);
  EXPECT_EQ(lower_hex(generic_value(group, r).get()), "1");
  std::string input;
  std::vector<std::string> got;
  for (int i = 0; i < 30; i++) {
    // Zero is unwanted here: python's pow raises for it and the product below could not be 1.
    Num v = random_below(p, rng, 1);
    const EC_FELEM f = felem_of(group, v.get());
    p224_felem a, inv, prod;
    tessil::p224_generic_to_felem(a, &f);
    tessil::p224_felem_inv(inv, a);
    tessil::p224_widefelem wide;
    // A check that does not depend on python: a times its inverse must be 1. The product is a wide
    // element and has to be reduced before it can be converted.
    tessil::p224_felem_mul(wide, a, inv);
    tessil::p224_felem_reduce(prod, wide);
    EXPECT_EQ(lower_hex(generic_value(group, prod).get()), "1");
    got.push_back(lower_hex(generic_value(group, inv).get()));
    input += lower_hex(v.get()) + "\n";
  }
  // One script run serves the whole batch. Results match by position, so got and input must grow
  // in the same order.
  std::istringstream out(python_curves_output(R"(
p = curve('P224')[0]
for line in open(sys.argv[1]):
    print('%x' % pow(int(line, 16), -1, p))
)",
                                              input));
  for (const auto& g : got) {
    std::string want;
    out >> want;
    EXPECT_EQ(g, want);
  }
}

TEST_F(EcP224, PointFormulasEdgeCases) {
  const tessil::EC_METHOD* meth = group->meth;
  // Pointer comparisons: the group must refer to the very same method object, and the lookup by
  // curve number must return the very same group.
  EXPECT_EQ(meth, tessil::EC_GFp_nistp224_method());
  EXPECT_EQ(group, tessil::EC_GROUP_new_by_curve_name(tessil::NID_secp224r1));
  Num five = num(5);
  const EC_SCALAR s5 = scalar_of(group, five.get());
  // inf is all zeros; Z = 0 is what marks the point at infinity.
  EC_JACOBIAN P, sum, dbl, minus_p = {}, inf = {}, r;
  meth->mul_base(group, &P, &s5);
  // Equal inputs: the ordinary addition formula would yield Z = 0, that is infinity, so this
  // passes only through the hand-off to doubling.
  meth->add(group, &sum, &P, &P);
  meth->dbl(group, &dbl, &P);
  // Compared in affine form, since one point has many Jacobian triples and the two routes may end
  // in different ones.
  EXPECT_EQ(affine_text(group, sum), affine_text(group, dbl));
  minus_p = P;
  tessil::ec_GFp_simple_invert(group, &minus_p);
  // Opposite points share x but not y, so they must not be taken for equal ones; the sum is
  // infinity.
  meth->add(group, &r, &P, &minus_p);
  EXPECT_EQ(tessil::ec_GFp_simple_is_at_infinity(group, &r), 1);
  meth->add(group, &r, &inf, &P);
  EXPECT_TRUE(tessil::ec_GFp_simple_points_equal(group, &r, &P));
  meth->add(group, &r, &P, &inf);
  EXPECT_TRUE(tessil::ec_GFp_simple_points_equal(group, &r, &P));
  meth->dbl(group, &r, &inf);
  EXPECT_EQ(tessil::ec_GFp_simple_is_at_infinity(group, &r), 1);

  // The low-level forms: mixed addition of an affine point, aliasing outputs.
  p224_felem x1, y1, z1, x2, y2, z2, x3, y3, z3;
  tessil::p224_generic_to_felem(x1, &P.X);
  tessil::p224_generic_to_felem(y1, &P.Y);
  tessil::p224_generic_to_felem(z1, &P.Z);
  tessil::p224_generic_to_felem(x2, &group->generator.raw.X);
  tessil::p224_generic_to_felem(y2, &group->generator.raw.Y);
  tessil::p224_generic_to_felem(z2, &group->generator.raw.Z);
  // P is 5G and the other point G, so they are neither equal nor opposite and the sum, 6G, comes
  // from the ordinary formula.
  tessil::p224_point_add(x3, y3, z3, x1, y1, z1, 1, x2, y2, z2);
  EC_JACOBIAN mixed, general;
  tessil::p224_felem_to_generic(&mixed.X, x3);
  tessil::p224_felem_to_generic(&mixed.Y, y3);
  tessil::p224_felem_to_generic(&mixed.Z, z3);
  meth->add(group, &general, &P, &group->generator.raw);
  EXPECT_EQ(affine_text(group, mixed), affine_text(group, general));
  tessil::p224_point_add(x1, y1, z1, x1, y1, z1, 1, x2, y2, z2);
  // Limb for limb, stricter than equality modulo p: writing over the inputs must not change a
  // single step of the arithmetic.
  EXPECT_TRUE(std::equal(x1, x1 + 4, x3) && std::equal(y1, y1 + 4, y3) &&
              std::equal(z1, z1 + 4, z3));

  EC_FELEM x, y;
  EXPECT_EQ(meth->point_get_affine_coordinates(group, &inf, &x, &y), 0);
  EXPECT_TRUE(ErrorsAre({{tessil::ERR_LIB_EC, tessil::EC_R_POINT_AT_INFINITY}}));
}

TEST_F(EcP224, WindowsAndComb) {
  const tessil::EC_METHOD* meth = group->meth;
  Num zero = num(0), one = num(1), n_minus_1(tessil::BN_dup(&group->order.N));
  tessil::BN_sub_word(n_minus_1.get(), 1);
  EC_JACOBIAN r;
  meth->mul_base(group, &r, addr(scalar_of(group, zero.get())));
  EXPECT_EQ(tessil::ec_GFp_simple_is_at_infinity(group, &r), 1);
  meth->mul_base(group, &r, addr(scalar_of(group, one.get())));
  EXPECT_EQ(affine_text(group, r), affine_text(group, group->generator.raw));

  Num seven = num(7);
  EC_JACOBIAN P, minus_p;
  meth->mul_base(group, &P, addr(scalar_of(group, seven.get())));
  minus_p = P;
  tessil::ec_GFp_simple_invert(group, &minus_p);
  // P has order n, so (n - 1)P = -P; this covers the largest valid scalar without an outside
  // reference.
  meth->mul(group, &r, &P, addr(scalar_of(group, n_minus_1.get())));
  EXPECT_EQ(affine_text(group, r), affine_text(group, minus_p));
  meth->mul(group, &r, &P, addr(scalar_of(group, zero.get())));
  EXPECT_EQ(tessil::ec_GFp_simple_is_at_infinity(group, &r), 1);

  // Scalars whose windows below the top all recode to digit 0: c 2^220 (windows of zeros) and
  // c 2^220 - 1 (windows of ones), against python3.
  std::string input;
  std::vector<std::string> got;
  for (BN_ULONG c = 1; c < 16; c++) {
    for (int minus : {0, 1}) {
      Num k = num(static_cast<long long>(c));
      tessil::BN_lshift(k.get(), k.get(), 220);
      if (minus) tessil::BN_sub_word(k.get(), 1);
      // Scalars stay below the order. A skipped one adds nothing to got or input, so the two
      // remain aligned.
      if (tessil::BN_cmp(k.get(), &group->order.N) >= 0) continue;
      // P is 7G, so this is 7k G and the base multiplication below is k G. The script prints the
      // pair in that order, and reading by whitespace flattens it to match got.
      meth->mul(group, &r, &P, addr(scalar_of(group, k.get())));
      got.push_back(affine_text(group, r));
      meth->mul_base(group, &r, addr(scalar_of(group, k.get())));
      got.push_back(affine_text(group, r));
      input += lower_hex(k.get()) + "\n";
    }
  }
  std::istringstream out(python_curves_output(R"(
for line in open(sys.argv[1]):
    k = int(line, 16)
    print(text(pub('P224', 7 * k)), text(pub('P224', k)))
)",
                                              input));
  for (const auto& g : got) {
    // Declared inside the loop, so if the output runs short want stays empty and the comparison
    // fails instead of reusing the previous line.
    std::string want;
    out >> want;
    EXPECT_EQ(g, want);
  }

  // The public double multiplication is the sum of the two constant-time ones.
  std::mt19937_64 rng(1633);
  for (int i = 0; i < 20; i++) {
    Num a = random_below_order(group, rng), b = random_below_order(group, rng);
    // The first two rounds force a zero scalar on either side, so one part of the double
    // multiplication is infinity.
    if (i == 0) a = num(0);
    if (i == 1) b = num(0);
    const EC_SCALAR sa = scalar_of(group, a.get()), sb = scalar_of(group, b.get());
    EC_JACOBIAN pub, base, var, sum;
    meth->mul_public(group, &pub, &sa, &P, &sb);
    meth->mul_base(group, &base, &sa);
    meth->mul(group, &var, &P, &sb);
    meth->add(group, &sum, &base, &var);
    EXPECT_EQ(affine_text(group, pub), affine_text(group, sum));
  }
}

// Every entry of both generator tables, against python3-cryptography.
TEST_F(EcP224, GeneratorTableEntryByEntry) {
  std::istringstream out(python_curves_output(R"(
for t in range(2):
    for e in range(16):
        k = sum(((e >> j) & 1) << (56 * j) for j in range(4)) << (28 * t)
        print(text(pub('P224', k)))
)",
                                              ""));
  // Entry e of table t is the comb multiple of G whose bits are e's; taken through mul_base by
  // the scalar with exactly those bits.
  for (int t = 0; t < 2; t++) {
    for (int e = 0; e < 16; e++) {
      Num k = num(0);
      for (int j = 0; j < 4; j++) {
        // Bit j of e goes to position 56j + 28t. Entry 5 of table 1 has bits 0 and 2 set, which
        // gives k = 2^28 + 2^140. The python expression builds the same k, and its loops must nest
        // in the same order.
        if ((e >> j) & 1) tessil::BN_set_bit(k.get(), 56 * j + 28 * t);
      }
      std::string want;
      out >> want;
      EC_JACOBIAN r;
      group->meth->mul_base(group, &r, addr(scalar_of(group, k.get())));
      EXPECT_EQ(affine_text(group, r), want) << "table " << t << " entry " << e;
    }
  }
}

// The base, variable-point and public multiplications for random scalars against the system
// libcrypto's EC_POINT_mul on secp224r1.
TEST_F(EcP224, MultiplicationsAgainstLibcrypto) {
  const tessil::EC_METHOD* meth = group->meth;
  std::mt19937_64 rng(1634);
  Num m = random_below_order(group, rng);
  EC_JACOBIAN q;
  meth->mul_base(group, &q, addr(scalar_of(group, m.get())));
  // The reference takes q as affine text, so the Jacobian result is converted once and reused in
  // every round.
  const auto [qx, qy] = split_text(affine_text(group, q));
  for (int i = 0; i < 1000; i++) {
    Num a = random_below_order(group, rng), b = random_below_order(group, rng);
    const std::string ah = lower_hex(a.get()), bh = lower_hex(b.get());
    const EC_SCALAR sa = scalar_of(group, a.get()), sb = scalar_of(group, b.get());
    EC_JACOBIAN r;
    meth->mul_base(group, &r, &sa);
    EXPECT_EQ(affine_text(group, r), libcrypto::ec_mul("secp224r1", ah, "", "", "")) << ah;
    meth->mul(group, &r, &q, &sa);
    EXPECT_EQ(affine_text(group, r), libcrypto::ec_mul("secp224r1", "", qx, qy, ah)) << ah;
    // The first scalar belongs to the generator and the second to q: the expected value is a G + b
    // q, and swapping them would show up as a mismatch.
    meth->mul_public(group, &r, &sa, &q, &sb);
    EXPECT_EQ(affine_text(group, r), libcrypto::ec_mul("secp224r1", ah, qx, qy, bh)) << ah;
  }
}

// The constant-time multiplications with the scalar secret: nothing may branch on it or index
// with it (the addition's hand-off to doubling declassifies its one decision).
TEST(ConstantTimeP224, BaseAndVariablePointMultiplications) {
  expect_secret_multiplications_match(tessil::EC_group_p224(), 1635);
}

}  // namespace
}  // namespace tessil_test
