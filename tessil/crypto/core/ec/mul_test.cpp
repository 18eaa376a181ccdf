// The generic method's scalar multiplications (fixed window, signed windows, comb, the public
// batch) and the width-(w + 1) NAF, on secp256k1 against python3's affine arithmetic; the
// multiplication entry points; and the constant-time cases with secret scalars.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/ec/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/test/bn.hpp"
#include "tessil/test/ec.hpp"
#include "tessil/test/fixtures.hpp"
#include "tessil/test/secret.hpp"

namespace tessil_test {
namespace {

using tessil::EC_PRECOMP;


// The fixture adds nothing of its own. The tests that provoke errors compare the queue and then
// clear it, so that the next comparison sees only its own entries.
class EcGenericMul : public CleanErrorQueue {};

// Subtracts from a duplicate, so the group's own order is never written. The caller owns the
// result. With k = 1 this is n - 1, which acts as -1: multiplying a point by it gives the point's
// negative.
Num order_minus(const EC_GROUP* group, long long k) {
  Num v(tessil::BN_dup(&group->order.N));
  Num kn = num(k);
  tessil::BN_sub(v.get(), v.get(), kn.get());
  return v;
}

// Scalars worth trying on any group: the small ones, the top ones and random ones.
std::vector<Num> sample_scalars(const EC_GROUP* group, std::mt19937_64& rng, int random) {
  std::vector<Num> out;
  // Zero must give infinity. 31, 32 and 33 straddle a five-bit window: 31 fills the lowest one, 32
  // sets only the first bit of the next, and 33 needs both.
  for (long long k : {0, 1, 2, 3, 31, 32, 33}) out.push_back(num(k));
  out.push_back(order_minus(group, 1));
  out.push_back(order_minus(group, 2));
  for (int i = 0; i < random; i++) out.push_back(random_below_order(group, rng));
  return out;
}

TEST_F(EcGenericMul, Secp256k1AgainstPython) {
  const EC_GROUP* k1 = tessil::EC_group_secp256k1();
  const tessil::EC_METHOD* meth = k1->meth;
  std::mt19937_64 rng(1582);
  const std::vector<Num> scalars = sample_scalars(k1, rng, 16);
  // Rows a, b, c: every scalar meets two others.
  std::string input;
  // With 16 random scalars this is 7 + 2 + 16 = 25. The indices wrap, so row 24 pairs its scalar
  // with entries 0 and 4. Row 0 has a = 0, b = 1, c = 32, hence the expected points infinity,
  // infinity, 7G and 7G + 352G = 359G.
  const size_t count = scalars.size();
  for (size_t i = 0; i < count; i++) {
    input += bn_bytes_hex(scalars[i].get()) + " " + bn_bytes_hex(scalars[(i + 1) % count].get()) + " " +
             bn_bytes_hex(scalars[(i + 5) % count].get()) + "\n";
  }
  // Each input row yields four results in a fixed order: aG, aP, aG + bP and aG + bP + cQ. The
  // loop below reads them in that order, and P = 7G and Q = 11G must match the points built there.
  const std::string script = R"(
C = curve('secp256k1')
G = C[4]
P, Q = mul(C, 7, G), mul(C, 11, G)
for line in open(sys.argv[1]):
    a, b, c = (int(v, 16) for v in line.split())
    aG = mul(C, a, G)
    two = add(C, aG, mul(C, b, P))
    print(text(aG), text(mul(C, a, P)), text(two), text(add(C, two, mul(C, c, Q))))
)";
  std::istringstream out(python_curves_output(script, input));

  Num seven = num(7), eleven = num(11);
  const EC_JACOBIAN G = k1->generator.raw;
  const EC_JACOBIAN P = scalar_mul(k1, G, seven.get());
  const EC_JACOBIAN Q = scalar_mul(k1, G, eleven.get());
  EC_PRECOMP comb_g, comb_p, comb_q;
  // A comb table depends on the point alone, so each is built once and serves all the scalars. A
  // failure has to end the test here, because the loop reads the tables.
  ASSERT_EQ(meth->init_precomp(k1, &comb_g, &G), 1);
  ASSERT_EQ(meth->init_precomp(k1, &comb_p, &P), 1);
  ASSERT_EQ(meth->init_precomp(k1, &comb_q, &Q), 1);
  // With this slot null, ec_point_mul_scalar_public in the loop has to go through
  // mul_public_batch, so that entry point's fallback is covered as well.
  EXPECT_EQ(meth->mul_public, nullptr);

  for (size_t i = 0; i < count; i++) {
    SCOPED_TRACE(bn_bytes_hex(scalars[i].get()));
    // Declared inside the loop, so a row missing from the script's output leaves empty strings
    // instead of the previous row's values.
    std::string want_ag, want_ap, want_two, want_three;
    out >> want_ag >> want_ap >> want_two >> want_three;
    // The index offsets must repeat those used to write the input, or the results would be
    // compared with another row's.
    const EC_SCALAR a = scalar_of(k1, scalars[i].get());
    const EC_SCALAR b = scalar_of(k1, scalars[(i + 1) % count].get());
    const EC_SCALAR c = scalar_of(k1, scalars[(i + 5) % count].get());
    EC_JACOBIAN r;
    meth->mul(k1, &r, &G, &a);
    EXPECT_EQ(affine_text(k1, r), want_ag);
    meth->mul_base(k1, &r, &a);
    EXPECT_EQ(affine_text(k1, r), want_ag);
    meth->mul_precomp(k1, &r, &comb_g, &a, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(affine_text(k1, r), want_ag);
    meth->mul(k1, &r, &P, &a);
    EXPECT_EQ(affine_text(k1, r), want_ap);
    // In place: the output may be the input point.
    r = P;
    meth->mul(k1, &r, &r, &a);
    EXPECT_EQ(affine_text(k1, r), want_ap);

    meth->mul_batch(k1, &r, &G, &a, &P, &b, nullptr, nullptr);
    EXPECT_EQ(affine_text(k1, r), want_two);
    meth->mul_precomp(k1, &r, &comb_g, &a, &comb_p, &b, nullptr, nullptr);
    EXPECT_EQ(affine_text(k1, r), want_two);
    meth->mul_batch(k1, &r, &G, &a, &P, &b, &Q, &c);
    EXPECT_EQ(affine_text(k1, r), want_three);
    meth->mul_precomp(k1, &r, &comb_g, &a, &comb_p, &b, &comb_q, &c);
    EXPECT_EQ(affine_text(k1, r), want_three);

    // Points and scalars pair up by index, b with P and c with Q, while a goes separately as the
    // generator's scalar. The sum is therefore the same three-term one as above.
    const EC_JACOBIAN points[2] = {P, Q};
    const EC_SCALAR pair[2] = {b, c};
    ASSERT_EQ(meth->mul_public_batch(k1, &r, &a, points, pair, 2), 1);
    EXPECT_EQ(affine_text(k1, r), want_three);
    ASSERT_EQ(tessil::ec_point_mul_scalar_public(k1, &r, &a, &P, &b), 1);
    EXPECT_EQ(affine_text(k1, r), want_two);
  }
}

TEST_F(EcGenericMul, InfinityEmptyBatchesAndTheHeapPath) {
  const EC_GROUP* k1 = tessil::EC_group_secp256k1();
  const tessil::EC_METHOD* meth = k1->meth;
  std::mt19937_64 rng(1583);
  // All zeros means Z = 0, the canonical point at infinity.
  EC_JACOBIAN inf = {}, r;
  Num k = random_below_order(k1, rng);
  const EC_SCALAR s = scalar_of(k1, k.get());
  meth->mul(k1, &r, &inf, &s);
  EXPECT_EQ(affine_text(k1, r), "inf");

  // No comb table for infinity.
  EC_PRECOMP comb;
  EXPECT_EQ(meth->init_precomp(k1, &comb, &inf), 0);
  EXPECT_TRUE(ErrorsAre({{kLibEc, tessil::EC_R_POINT_AT_INFINITY}}));
  tessil::ERR_clear_error();

  // Nothing to add: infinity.
  r = k1->generator.raw;
  // r holds the generator beforehand, so reading infinity afterwards shows that the call wrote its
  // output even with no terms.
  ASSERT_EQ(meth->mul_public_batch(k1, &r, nullptr, nullptr, nullptr, 0), 1);
  EXPECT_EQ(affine_text(k1, r), "inf");

  // Four points take the heap; the sum equals the four products added.
  std::vector<EC_JACOBIAN> points;
  std::vector<EC_SCALAR> scalars;
  EC_JACOBIAN sum = {};
  for (int i = 0; i < 4; i++) {
    Num m = random_below_order(k1, rng), t = random_below_order(k1, rng);
    points.push_back(scalar_mul(k1, k1->generator.raw, m.get()));
    scalars.push_back(scalar_of(k1, t.get()));
    EC_JACOBIAN product;
    meth->mul(k1, &product, &points.back(), &scalars.back());
    // The sum starts at infinity and is both input and output, which the add slot allows.
    meth->add(k1, &sum, &sum, &product);
  }
  ASSERT_EQ(meth->mul_public_batch(k1, &r, nullptr, points.data(), scalars.data(), 4), 1);
  // Compared in affine form, because two routes to one point may end with different Z and so with
  // different Jacobian words.
  EXPECT_EQ(affine_text(k1, r), affine_text(k1, sum));
  // With the generator's scalar too.
  EC_JACOBIAN sg;
  meth->mul_base(k1, &sg, &s);
  meth->add(k1, &sum, &sum, &sg);
  ASSERT_EQ(meth->mul_public_batch(k1, &r, &s, points.data(), scalars.data(), 4), 1);
  EXPECT_EQ(affine_text(k1, r), affine_text(k1, sum));
}

TEST_F(EcGenericMul, EntryPointsRefuseNullsAndCheckResults) {
  const EC_GROUP* k1 = tessil::EC_group_secp256k1();
  EC_JACOBIAN r;
  const EC_SCALAR one = {{1}};
  const EC_JACOBIAN& g = k1->generator.raw;
  // The calls run while the array is being initialised, in the order listed, so all the failures
  // are already queued when the loop looks at the results.
  struct Row {
    const char* name;
    int result;
  } const rows[] = {
      {"mul, null point", tessil::ec_point_mul_scalar(k1, &r, nullptr, &one)},
      {"mul, null scalar", tessil::ec_point_mul_scalar(k1, &r, &g, nullptr)},
      {"base, null scalar", tessil::ec_point_mul_scalar_base(k1, &r, nullptr)},
      {"public, null g scalar", tessil::ec_point_mul_scalar_public(k1, &r, nullptr, &g, &one)},
      {"public, null point", tessil::ec_point_mul_scalar_public(k1, &r, &one, nullptr, &one)},
      {"public, null p scalar", tessil::ec_point_mul_scalar_public(k1, &r, &one, &g, nullptr)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.result, 0);
  }
  // One error for each row is expected, six in all; a call that queued a second one would break
  // the match.
  EXPECT_TRUE(ErrorsAre(std::vector<std::pair<int, int>>(
      std::size(rows), {kLibEc, tessil::ERR_R_PASSED_NULL_PARAMETER})));
  tessil::ERR_clear_error();

  // A point off the curve gives a result off the curve, which the entry refuses.
  EC_JACOBIAN bad = g;
  // Flipping the lowest bit shifts Y by one while X and Z stay. The method's mul returns no
  // status, so the refusal has to come from the check made on its result.
  bad.Y.words[0] ^= 1;
  EXPECT_EQ(tessil::ec_point_mul_scalar(k1, &r, &bad, &one), 0);
  EXPECT_TRUE(ErrorsAre({{kLibEc, tessil::ERR_R_INTERNAL_ERROR}}));
  tessil::ERR_clear_error();
  // The same scalar with the unaltered point must succeed, which ties the refusal above to the
  // point and not to the scalar.
  ASSERT_EQ(tessil::ec_point_mul_scalar(k1, &r, &g, &one), 1);
  EXPECT_EQ(tessil::ec_GFp_simple_points_equal(k1, &r, &g), 1);
  ASSERT_EQ(tessil::ec_point_mul_scalar_base(k1, &r, &one), 1);
  EXPECT_EQ(tessil::ec_GFp_simple_points_equal(k1, &r, &g), 1);
}

// sum over j of digit_j 2^j.
Num wnaf_value(const std::vector<int8_t>& digits) {
  Num acc = num(0);
  // Works from the highest digit down, doubling before each addition. For the digits -1, 0, 0, 0,
  // 1 (lowest first) the accumulator goes 1, 2, 4, 8, then 16 - 1 = 15. Negative digits need no
  // special case.
  for (size_t j = digits.size(); j-- > 0;) {
    tessil::BN_lshift1(acc.get(), acc.get());
    Num d = num(digits[j]);
    tessil::BN_add(acc.get(), acc.get(), d.get());
  }
  return acc;
}

TEST(EcWnaf, DigitsAreOddBoundedAndSumToTheScalar) {
  std::mt19937_64 rng(1584);
  struct Case {
    std::vector<tessil::BN_ULONG> words;
    size_t bits;
    int w;
  };
  // The all-ones value is 2^256 - 1, which can be written as -1 at position 0 and 1 at position
  // 256. That carry out of the top is why 256 bits need 257 digits. Widths 1 and 7 are the ends of
  // the permitted range; at 7 the largest digit is 127, which still fits int8_t.
  std::vector<Case> cases = {
      {{1, 0, 0, 0}, 256, 4},
      {{~0ull, ~0ull, ~0ull, ~0ull}, 256, 4},
      {{~0ull, ~0ull, ~0ull, ~0ull}, 256, 1},
      {{~0ull, ~0ull, ~0ull, ~0ull}, 256, 7},
      {{0x8000000000000000ull, 0, 0, 0x8000000000000000ull}, 256, 4},
  };
  for (int i = 0; i < 300; i++) {
    const size_t bits = 1 + rng() % 521;
    std::vector<tessil::BN_ULONG> w = random_words(rng, 9);
    for (size_t j = 0; j < 9; j++) {
      // Cuts the random number to the chosen bit length. For 70 bits, word 0 stays whole, word 1
      // keeps 70 - 64 = 6 bits and the rest become zero. A word that lies wholly inside the length
      // skips both branches, which also avoids an undefined shift by 64.
      if (j * 64 >= bits) {
        w[j] = 0;
      } else if (bits - j * 64 < 64) {
        w[j] &= (tessil::BN_ULONG{1} << (bits - j * 64)) - 1;
      }
    }
    cases.push_back({w, bits, static_cast<int>(1 + rng() % 7)});
  }
  for (const auto& c : cases) {
    // Zeroed first, because the fixed cases supply only four words and the scalar holds more.
    EC_SCALAR s = {};
    std::copy(c.words.begin(), c.words.end(), s.words);
    // The longest case has 521 bits and so 522 digits, which leaves room for the marker byte that
    // is checked just past the end.
    std::vector<int8_t> digits(529 + 1, 0x55);
    tessil::ec_compute_wNAF(digits.data(), &s, c.bits, c.w);
    // Exactly bits + 1 digits are written.
    EXPECT_EQ(digits[c.bits + 1], 0x55);
    digits.resize(c.bits + 1);
    for (int8_t d : digits) {
      // The lowest bit is also set in a negative odd number in two's complement, so one test
      // covers both signs. The int conversion makes a failure print a number, not a character.
      EXPECT_TRUE(d == 0 || (d & 1)) << int{d};
      EXPECT_LT(std::abs(int{d}), 1 << c.w);
    }
    EXPECT_EQ(tessil::BN_cmp(wnaf_value(digits).get(), make(c.words).get()), 0)
        << "bits " << c.bits << " w " << c.w;
  }
  // The scalar 1: a one, then zeros.
  EC_SCALAR one = {{1}};
  std::vector<int8_t> digits(257);
  tessil::ec_compute_wNAF(digits.data(), &one, 256, 4);
  EXPECT_EQ(digits[0], 1);
  EXPECT_EQ(std::count(digits.begin(), digits.end(), 0), 256);
}

// The constant-time multiplications with the scalar secret: under memcheck nothing may branch on
// it or index with it (the addition's hand-off to doubling declassifies its one decision).
TEST(ConstantTimeEcGeneric, FixedWindowSignedWindowsAndComb) {
  const EC_GROUP* k1 = tessil::EC_group_secp256k1();
  const tessil::EC_METHOD* meth = k1->meth;
  std::mt19937_64 rng(1585);
  Num pk = num(5);
  const EC_JACOBIAN P = scalar_mul(k1, k1->generator.raw, pk.get());
  EC_PRECOMP comb_p;
  ASSERT_EQ(meth->init_precomp(k1, &comb_p, &P), 1);
  // The first round uses n - 1, the largest reduced scalar; the other two are random.
  for (int i = 0; i < 3; i++) {
    Num a = i == 0 ? order_minus(k1, 1) : random_below_order(k1, rng);
    Num b = random_below_order(k1, rng);
    EC_SCALAR sa = scalar_of(k1, a.get()), sb = scalar_of(k1, b.get());
    // The expected points are computed while the scalars are still unmarked, so that only the four
    // multiplications under test run on secret data.
    const EC_JACOBIAN want_ap = scalar_mul(k1, P, a.get());
    const EC_JACOBIAN want_ag = scalar_mul(k1, k1->generator.raw, a.get());
    EC_JACOBIAN want_sum;
    const EC_JACOBIAN bg = scalar_mul(k1, k1->generator.raw, b.get());
    meth->add(k1, &want_sum, &want_ap, &bg);

    // Only these copies are marked; the numbers a and b they came from stay ordinary data.
    secret(&sa, sizeof(sa));
    secret(&sb, sizeof(sb));
    EC_JACOBIAN r1, r2, r3, r4;
    meth->mul(k1, &r1, &P, &sa);
    meth->mul_base(k1, &r2, &sa);
    meth->mul_precomp(k1, &r3, &comb_p, &sa, nullptr, nullptr, nullptr, nullptr);
    meth->mul_batch(k1, &r4, &P, &sa, &k1->generator.raw, &sb, nullptr, nullptr);
    // The comparisons below branch on the results, so these must be declassified first or memcheck
    // would report the test's own checks.
    for (EC_JACOBIAN* r : {&r1, &r2, &r3, &r4}) declassify(r, sizeof(*r));
    EXPECT_EQ(tessil::ec_GFp_simple_points_equal(k1, &r1, &want_ap), 1);
    EXPECT_EQ(tessil::ec_GFp_simple_points_equal(k1, &r2, &want_ag), 1);
    EXPECT_EQ(tessil::ec_GFp_simple_points_equal(k1, &r3, &want_ap), 1);
    EXPECT_EQ(tessil::ec_GFp_simple_points_equal(k1, &r4, &want_sum), 1);
  }
}

}  // namespace
}  // namespace tessil_test
