/*
 * Checks the P-384 field routines and the point doubling against exact Python arithmetic, against
 * fixed rows with known answers, and form against form. The oracle tests run the C++ routines
 * first, write each result with its inputs as one line of text, and pass all lines to a script
 * that recomputes the values. Other tests cover outputs that overlap inputs, the selectors, and
 * runs whose inputs are marked secret. Much of the input is deliberately unreduced, because the
 * Montgomery routines accept any six limbs while add and sub are held to reduced ones.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tessil/test/verified.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p384/p384_test.hpp"

namespace {

using namespace tessil;
using namespace p384_test;
using tessil_test::Limbs;

// The field oracle: "<form> <op> <z> <inputs...>" in hex. Every output must be the exact value
// the routine's contract fixes: montmul and montsqr give T - p when T >= p, else T, for
// T = (x·y + m·p) / 2^384 (reduced whenever x·y <= 2^384·p); the others the reduced residue.
const char* kFieldOracle = R"PY(
import sys
p = 2**384 - 2**128 - 2**96 + 2**32 - 1
R = 2**384
Ri = pow(R, -1, p)
pinv = pow(p, -1, R)
def mont_exact(v):
    m = -v * pinv % R
    t = (v + m * p) // R
    return t - p if t >= p else t
checked = failed = 0
for line in open(sys.argv[1]):
    f = line.split()
    if not f:
        continue
    op = f[1]
    v = [int(a, 16) for a in f[2:]]
    z = v[0]
    if op == 'montmul':
        x, y = v[1:]; want = mont_exact(x * y)
        ok = z == want and z < R and z % p == x * y * Ri % p and (x * y > R * p or z < p)
    elif op == 'montsqr':
        x, = v[1:]; want = mont_exact(x * x)
        ok = z == want and (x * x > R * p or z < p)
    elif op == 'amontsqr':
        x, = v[1:]; m = -x * x * pinv % R; t = (x * x + m * p) // R
        ok = z == (t - p if t >= R else t) and z < R and z % p == x * x * Ri % p
    elif op == 'tomont':
        ok = z == v[1] * R % p
    elif op == 'deamont':
        ok = z == v[1] * Ri % p
    elif op == 'add':
        ok = z == (v[1] + v[2]) % p
    elif op == 'sub':
        ok = z == (v[1] - v[2]) % p
    elif op == 'neg':
        ok = z == -v[1] % p
    elif op == 'nonzero':
        ok = z == (1 if v[1] else 0)
    else:
        raise SystemExit('unknown op ' + op)
    checked += 1
    if not ok:
        failed += 1
        if failed <= 10:
            print('FAIL', line.strip())
print('checked', checked, 'failed', failed)
)PY";

// Gathers the oracle's input, one line per result. The count goes to run_oracle beside the text,
// and the script prints its own tally of the lines it checked.
struct Lines {
  std::ostringstream text;
  size_t count = 0;
  // The order of values is fixed by the script: the routine's output first, then its inputs as the
  // script unpacks them. The script picks its check by op alone; form serves only to identify a
  // line that fails.
  void add(const char* form, const char* op, std::initializer_list<std::string> values) {
    text << form << ' ' << op;
    for (const auto& v : values) text << ' ' << v;
    text << '\n';
    count++;
  }
};

// Takes limbs 0 to 5, least significant first, so v must hold at least six.
Fe fe(const Limbs& v) { return {v[0], v[1], v[2], v[3], v[4], v[5]}; }
// Compares from the top limb down, and the first limb that differs decides. For 2^384 - 1, limbs
// 5, 4 and 3 equal those of p and limb 2 is all ones against 0xfffffffffffffffe, so the answer is
// false.
bool below_p(const Fe& x) {
  for (size_t i = 6; i-- > 0;) {
    if (x[i] != kP[i]) return x[i] < kP[i];
  }
  // All six limbs are equal: p itself counts as unreduced.
  return false;
}

// Each Montgomery routine runs in each form on reduced and unreduced values alike; the oracle then
// judges the exact limbs, not just the residue.
TEST(VerifiedP384, FieldRoutinesAgainstTheOracle) {
  const auto values = tessil_test::adversarial_values(Limbs(kP.begin(), kP.end()), 160, 384);
  const auto forms = runnable_forms();
  Lines lines;
  size_t mismatches = 0;
  for (size_t i = 0; i < values.size(); i++) {
    const Fe x = fe(values[i]);
    // The first 48 values of x meet all values of y; later ones meet every fifth, which holds down
    // a number of products that grows with the square of the list.
    for (size_t j = 0; j < values.size(); j += (i < 48 ? 1 : 5)) {
      const Fe y = fe(values[j]);
      Fe first{};
      for (const Form* form : forms) {
        Fe z{};
        form->montmul(z.data(), x.data(), y.data());
        lines.add(form->name, "montmul", {hx(z), hx(x), hx(y)});
        // The form at index 0 runs first, so its result is in place before any comparison. The
        // forms must agree limb for limb, even where the inputs are unreduced.
        if (form == forms[0]) first = z;
        // The counter moves only on a mismatch, because && tests z != first beforehand, and at
        // most ten are printed.
        if (z != first && mismatches++ < 10) ADD_FAILURE() << "forms differ: " << hx(x) << " " << hx(y);
      }
      // Sum and difference are specified for reduced inputs only, so the other pairs go to the
      // product alone.
      if (below_p(x) && below_p(y)) {
        Fe z{};
        bignum_add_p384(z.data(), x.data(), y.data());
        lines.add("one", "add", {hx(z), hx(x), hx(y)});
        bignum_sub_p384(z.data(), x.data(), y.data());
        lines.add("one", "sub", {hx(z), hx(x), hx(y)});
      }
    }
    for (const Form* form : forms) {
      Fe z[4]{};
      form->montsqr(z[0].data(), x.data());
      form->amontsqr(z[1].data(), x.data());
      form->tomont(z[2].data(), x.data());
      form->deamont(z[3].data(), x.data());
      lines.add(form->name, "montsqr", {hx(z[0]), hx(x)});
      lines.add(form->name, "amontsqr", {hx(z[1]), hx(x)});
      lines.add(form->name, "tomont", {hx(z[2]), hx(x)});
      lines.add(form->name, "deamont", {hx(z[3]), hx(x)});
    }
    // Negation is also tried on p itself, where the oracle expects -p mod p = 0.
    if (below_p(x) || x == kP) {
      Fe z{};
      bignum_neg_p384(z.data(), x.data());
      lines.add("one", "neg", {hx(z), hx(x)});
    }
    // The result is written in decimal but the script reads base 16; for 0 and 1 the two agree.
    lines.add("one", "nonzero", {std::to_string(bignum_nonzero_6(x.data())), hx(x)});
  }
  tessil_test::run_oracle(kFieldOracle, lines.text.str(), lines.count);
  // The skip comes after the oracle has run, so the portable form is still checked on a processor
  // without BMI2 and ADX, and the report says what was left out.
  if (forms.size() == 1) {
    GTEST_SKIP() << "MULX forms not checked: the processor lacks "
                 << tessil_test::missing_features({tessil_test::kBMI2, tessil_test::kADX});
  }
}

// Rows with answers known in advance, at the points where a reduction or a borrow just does or
// does not happen.
TEST(VerifiedP384, EdgeRows) {
  const Fe zero{}, one{1, 0, 0, 0, 0, 0};
  const Fe p = kP;
  // The lowest limb of p is 0xffffffff, so taking 1 or 2 from it borrows nothing and the other
  // limbs stay as they are.
  const Fe pm1{p[0] - 1, p[1], p[2], p[3], p[4], p[5]};
  const Fe pm2{p[0] - 2, p[1], p[2], p[3], p[4], p[5]};
  const Fe ones{~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull};
  // 2^384 mod p is 2^128 + 2^96 - 2^32 + 1, a 129-bit number, so three limbs hold it and the upper
  // three are zero.
  const Fe r_mod_p{montgomery_one_p384[0], montgomery_one_p384[1], montgomery_one_p384[2], 0, 0, 0};
  struct Binary {
    void (*fn)(uint64_t*, const uint64_t*, const uint64_t*);
    Fe x, y, want;
  };
  // The sums (p - 1) + 1 = p and (p - 1) + (p - 1) = 2p - 2 must come back as 0 and p - 2, and 0 -
  // 1 must wrap to p - 1.
  for (const Binary& row : {Binary{bignum_add_p384, pm1, one, zero}, Binary{bignum_add_p384, pm1, pm1, pm2},
                            Binary{bignum_add_p384, zero, zero, zero}, Binary{bignum_sub_p384, zero, one, pm1},
                            Binary{bignum_sub_p384, pm1, pm1, zero}, Binary{bignum_sub_p384, one, zero, one}}) {
    Fe z{};
    row.fn(z.data(), row.x.data(), row.y.data());
    EXPECT_EQ(z, row.want) << hx(row.x) << " " << hx(row.y);
  }
  struct Unary {
    Fe x, want;
  };
  // Both 0 and p must negate to 0: the result p would be congruent but not reduced.
  for (const Unary& row : {Unary{zero, zero}, Unary{one, pm1}, Unary{p, zero}, Unary{pm1, one}}) {
    Fe z{};
    bignum_neg_p384(z.data(), row.x.data());
    EXPECT_EQ(z, row.want) << hx(row.x);
  }
  // The test looks at the limbs, not the residue, so p counts as nonzero. The last row sets only
  // the topmost bit, which a test that dropped the high limb would miss.
  EXPECT_EQ(bignum_nonzero_6(zero.data()), 0u);
  EXPECT_EQ(bignum_nonzero_6(p.data()), 1u);
  EXPECT_EQ(bignum_nonzero_6(Fe{0, 0, 0, 0, 0, 1ull << 63}.data()), 1u);

  // (2^384 - 1)^2·2^-384 mod p, reduced although the product exceeds 2^384·p.
  const Fe ones_sq = from_hex<6>(tessil_test::python_output(
      "import sys\np = 2**384 - 2**128 - 2**96 + 2**32 - 1\n"
      "print('%096x' % ((2**384 - 1)**2 * pow(2**384, -1, p) % p))\n", ""));
  const auto values = tessil_test::adversarial_values(Limbs(kP.begin(), kP.end()), 60, 7);
  for (const Form* form : runnable_forms()) {
    SCOPED_TRACE(form->name);
    Fe z{};
    form->montmul(z.data(), ones.data(), ones.data());
    EXPECT_EQ(z, ones_sq);
    form->montsqr(z.data(), ones.data());
    EXPECT_EQ(z, ones_sq);
    // p is an unreduced zero, and both conversions must return zero limbs for it rather than p.
    form->tomont(z.data(), p.data());
    EXPECT_EQ(z, zero);
    form->deamont(z.data(), p.data());
    EXPECT_EQ(z, zero);
    form->tomont(z.data(), one.data());
    EXPECT_EQ(z, r_mod_p);
    form->deamont(z.data(), r_mod_p.data());
    EXPECT_EQ(z, one);
    form->tomont(z.data(), ones.data());
    EXPECT_TRUE(below_p(z));
    // Z = ±2^192 squares to 1 in Montgomery form; the almost-square leaves p + 1 for p - 2^192.
    const Fe root{0, 0, 0, 1, 0, 0};
    // Taking 1 from limb 3 subtracts 2^192.
    const Fe other{p[0], p[1], p[2], p[3] - 1, p[4], p[5]};
    // The square of 2^192 is exactly 2^384, so the Montgomery multiple m is 0 and the quotient is
    // 1 with nothing to correct.
    form->amontsqr(z.data(), root.data());
    EXPECT_EQ(z, one);
    form->amontsqr(z.data(), other.data());
    // Here the quotient is p + 1, which does not carry out of 384 bits, so the almost-square keeps
    // it, while montsqr subtracts p from anything not below it and gives 1. Adding 1 to the low
    // limb makes 2^32, with no carry.
    EXPECT_EQ(z, (Fe{p[0] + 1, p[1], p[2], p[3], p[4], p[5]}));
    form->montsqr(z.data(), other.data());
    EXPECT_EQ(z, one);
    for (const Limbs& v : values) {
      const Fe x = fe(v);
      Fe a{}, b{};
      // 2^384 mod p is 1 in Montgomery form, so this product returns x itself. It holds for
      // reduced x only: a larger x would come back as x - p.
      if (below_p(x)) {
        form->montmul(a.data(), x.data(), r_mod_p.data());
        EXPECT_EQ(a, x) << hx(x);
      }
      // Multiplying by a plain 1 leaves x·2^-384, which is what deamont computes. With a factor of
      // 1 the product stays below 2^384·p, so both results are reduced for any x.
      form->montmul(a.data(), x.data(), one.data());
      form->deamont(b.data(), x.data());
      EXPECT_EQ(a, b) << hx(x);
      // deamont(tomont(x)) = x mod p, which is x or x - p for a 6-limb x.
      Fe reduced = x;
      // One subtraction is enough because x < 2^384 < 2·p.
      if (!below_p(x)) {
        unsigned __int128 borrow = 0;
        for (int l = 0; l < 6; l++) {
          const unsigned __int128 d = static_cast<unsigned __int128>(x[l]) - kP[l] - borrow;
          reduced[l] = static_cast<uint64_t>(d);
          // A negative difference wraps in 128 bits and sets the top bit: 0 - 1 gives 2^128 - 1,
          // and shifting by 127 leaves a borrow of 1.
          borrow = d >> 127;
        }
      }
      form->tomont(a.data(), x.data());
      form->deamont(b.data(), a.data());
      EXPECT_EQ(b, reduced) << hx(x);
    }
  }

  // The byte form: 1 is 0x01 and 47 zero bytes, under each of the loader's names.
  uint8_t bytes[48];
  // The filler makes a byte that tolebytes fails to write show up as 0xaa where 0 is expected.
  std::memset(bytes, 0xaa, sizeof bytes);
  bignum_tolebytes_6(bytes, one.data());
  EXPECT_EQ(bytes[0], 1);
  for (int i = 1; i < 48; i++) EXPECT_EQ(bytes[i], 0) << i;
  Fe back{};
  bignum_fromlebytes_6(back.data(), bytes);
  EXPECT_EQ(back, one);
  uint8_t counting[48];
  // Bytes 1 to 48 are all different, so a swapped byte or limb shows. The first byte lands in the
  // lowest bits of limb 0, and limb 5 holds bytes 0x29 to 0x30.
  for (int i = 0; i < 48; i++) counting[i] = static_cast<uint8_t>(i + 1);
  bignum_fromlebytes_6(back.data(), counting);
  EXPECT_EQ(back[0], 0x0807060504030201ull);
  EXPECT_EQ(back[5], 0x302f2e2d2c2b2a29ull);
  Fe same{};
  bignum_littleendian_6(same.data(), back.data());
  EXPECT_EQ(same, back);
  // The copy also has to work when source and destination are the same array.
  bignum_littleendian_6(back.data(), back.data());
  EXPECT_EQ(same, back);
}

// Every routine gives the same result whatever its output array is: a separate one, x, y, or x
// and y at once.
TEST(VerifiedP384, EveryAliasing) {
  const auto values = tessil_test::adversarial_values(Limbs(kP.begin(), kP.end()), 40, 99);
  using Binary = void (*)(uint64_t*, const uint64_t*, const uint64_t*);
  using Unary = void (*)(uint64_t*, const uint64_t*);
  std::vector<Binary> binary{bignum_add_p384, bignum_sub_p384};
  std::vector<Unary> unary{bignum_neg_p384};
  for (const Form* form : runnable_forms()) {
    binary.push_back(form->montmul);
    unary.insert(unary.end(), {form->montsqr, form->amontsqr, form->tomont, form->deamont});
  }
  for (size_t i = 0; i + 1 < values.size(); i++) {
    Fe x = fe(values[i]), y = fe(values[i + 1]);
    // Clearing the top bit leaves a value below 2^383, and p is above that because its top limb is
    // all ones.
    if (!below_p(x)) x[5] &= 0x7fffffffffffffff;  // add, sub and neg take reduced inputs
    if (!below_p(y)) y[5] &= 0x7fffffffffffffff;
    for (Binary op : binary) {
      Fe want{}, xx{};
      op(want.data(), x.data(), y.data());
      op(xx.data(), x.data(), x.data());
      // Each array starts as the input it replaces: z1 is x and output, z2 is y and output, z3 is
      // both inputs and output. The last one computes op(x, x), so it is compared with xx and not
      // with want.
      Fe z1 = x, z2 = y, z3 = x;
      op(z1.data(), z1.data(), y.data());
      op(z2.data(), x.data(), z2.data());
      op(z3.data(), z3.data(), z3.data());
      EXPECT_EQ(z1, want);
      EXPECT_EQ(z2, want);
      EXPECT_EQ(z3, xx);
    }
    for (Unary op : unary) {
      Fe want{}, z = x;
      op(want.data(), x.data());
      op(z.data(), z.data());
      EXPECT_EQ(z, want);
    }
  }
}

// The doubling's cases: "k <hex>" lines are k·G from python3-cryptography in Montgomery-Jacobian
// form with a random Z; "- <hex>" lines are special rows (not on the curve, or at infinity).
const char* kDoubleCases = R"PY(
rnd = random.Random(int(sys.argv[1] and open(sys.argv[1]).read() or 1))
out = []
for i in range(2000):
    k = rnd.randrange(1, n)
    out.append('%d %s' % (k, hpt(*to_montj(pub(k), rnd.randrange(1, p)))))
rows = []
for i in range(4):  # Z = 0 with any X and Y, and the all-zero triple
    rows.append((rnd.randrange(p), rnd.randrange(p), 0))
rows.append((0, 0, 0))
for i in range(4):  # Y = 0
    rows.append((rnd.randrange(p), 0, rnd.randrange(1, p)))
rows.append((p - 1, p - 1, p - 1))
rows.append((p - 1, 1, p - 1))
rows.append((rnd.randrange(p), rnd.randrange(p), p - 2**192))  # Z^2 = 1 in Montgomery form
rows.append((rnd.randrange(p), rnd.randrange(p), 2**192))
for X, Y, Z in rows:
    out.append('- ' + hpt(X, Y, Z))
# Points on the curve whose X1 + Z1^2 lies in [p, 2^384): with A = Z1^2 in Montgomery form and
# X1 = A·x, choose x = δ/A - 1 so that X1 = p + δ - A.
found = 0
while found < 8:
    lam = rnd.randrange(1, p)
    A = mont(lam * lam)
    d = rnd.randrange(2**120) if found % 2 else found
    x = (d * pow(A, -1, p) - 1) % p
    y = sqrt((x ** 3 - 3 * x + b) % p)
    if y is None or A <= d:
        continue
    X, Y, Z = to_montj((x, y), lam)
    out.append('- ' + hpt(X, Y, Z))
    found += 1
print('\n'.join(out))
)PY";

// Checks "<form> <k or -> <out> <in>": the exact formula values (reduced) for every row; for the
// "k" rows also 2·(k·G) by the affine formula and by python3-cryptography's 2k·G.
const char* kDoubleCheck = R"PY(
checked = failed = 0
for line in open(sys.argv[1]):
    f = line.split()
    if not f:
        continue
    form, k, out, inp = f
    X3, Y3, Z3 = splitpt(out)
    X1, Y1, Z1 = splitpt(inp)
    ok = (X3, Y3, Z3) == dbl_formula(X1, Y1, Z1) and max(X3, Y3, Z3) < p
    if k != '-':
        P = affine(X1, Y1, Z1)
        Q = affine(X3, Y3, Z3)
        ok = ok and Q == aff_add(P, P) and Q == pub(2 * int(k))
    elif Z1 == 0 or Y1 == 0:
        ok = ok and Z3 == 0
    checked += 1
    if not ok:
        failed += 1
        if failed <= 10:
            print('FAIL', line.strip())
print('checked', checked, 'failed', failed)
)PY";

// k stays as text because it can be as wide as the group order and is only copied into the line
// for the check script, where "-" marks a row with no known multiple. The point p is X, Y, Z, six
// limbs each.
struct DoubleCase {
  std::string k;
  Point p;
};

// Reads pairs until the stream ends, so short or empty output from the script shows up only as a
// wrong number of cases, which the caller must check.
std::vector<DoubleCase> double_cases() {
  // The text "3840" is the seed the script reads from its input, so each run builds the same
  // cases.
  const std::string text =
      tessil_test::python_output(std::string(kPyPrelude) + kDoubleCases, "3840");
  std::istringstream in(text);
  std::vector<DoubleCase> out;
  std::string k, h;
  while (in >> k >> h) out.push_back({k, from_hex<18>(h)});
  return out;
}

TEST(VerifiedP384Double, AgainstAffineDoublingAndPythonCryptography) {
  const auto cases = double_cases();
  // 2000 multiples of G, 13 special rows and 8 curve points with a large X1 + Z1^2. It must stop
  // the test on failure, since the next loop starts at size() - 8 and would wrap on a short list.
  ASSERT_EQ(cases.size(), 2000u + 13u + 8u);
  // The [p, 2^384) fixtures really have X1 + Z1^2 (Montgomery square) in that range.
  for (size_t i = cases.size() - 8; i < cases.size(); i++) {
    Fe zz{}, sum{};
    // Z starts at limb 12 of the point. This repeats steps 1 and 3 of the doubling, whose sum is
    // corrected only on a carry, so these rows feed an unreduced factor to its step 5.
    bignum_montsqr_p384_alt(zz.data(), cases[i].p.data() + 12);
    unsigned __int128 carry = 0;
    for (int l = 0; l < 6; l++) {
      carry += static_cast<unsigned __int128>(cases[i].p[l]) + zz[l];
      sum[l] = static_cast<uint64_t>(carry);
      carry >>= 64;
    }
    // No carry means the sum is below 2^384, and not below p gives the other end of the range.
    EXPECT_TRUE(carry == 0 && !below_p(sum)) << hx(cases[i].p);
  }
  const auto forms = runnable_forms();
  std::ostringstream lines;
  size_t count = 0, mismatches = 0;
  for (const DoubleCase& c : cases) {
    Point first{};
    for (const Form* form : forms) {
      Point out{};
      form->montjdouble(out.data(), c.p.data());
      // The doubling writes over its own input here and must match the result written to a
      // separate array.
      Point in_place = c.p;
      form->montjdouble(in_place.data(), in_place.data());
      EXPECT_EQ(in_place, out);
      // The check script unpacks exactly these four fields in this order: form, k, output, input.
      lines << form->name << ' ' << c.k << ' ' << hx(out) << ' ' << hx(c.p) << '\n';
      count++;
      if (form == forms[0]) first = out;
      if (out != first && mismatches++ < 10) ADD_FAILURE() << "forms differ on " << hx(c.p);
    }
  }
  tessil_test::run_oracle(std::string(kPyPrelude) + kDoubleCheck, lines.str(), count);
  // The all-zero triple doubles to all zeros.
  for (const Form* form : forms) {
    Point z{}, out{};
    // The output starts nonzero, so the comparison with zeros fails if any limb is left unwritten.
    out.fill(7);
    form->montjdouble(out.data(), z.data());
    EXPECT_EQ(out, Point{});
  }
}

// The two forms agree on unreduced inputs too, called directly (no selector) on this processor.
TEST(VerifiedP384, FormsEqualOnUnreducedInputs) {
  // The plain-named routines execute BMI2 and ADX instructions with no check of their own, so the
  // processor must be tested before the first call.
  TESSIL_REQUIRE_CPU(tessil_test::kBMI2, tessil_test::kADX);
  const auto values = tessil_test::adversarial_values(Limbs(kP.begin(), kP.end()), 400, 4242);
  size_t mismatches = 0;
  // The counter is shared with the doubling loop below, so the whole test prints at most ten
  // mismatches; the first one already fails it.
  auto same = [&](const char* what, const Fe& a, const Fe& b, const Fe& x, const Fe& y) {
    if (a != b && mismatches++ < 10) ADD_FAILURE() << what << " " << hx(x) << " " << hx(y);
  };
  for (size_t i = 0; i < values.size(); i++) {
    // The stride of 7 pairs each x with a value from elsewhere in the list in a single pass,
    // rather than trying all pairs.
    const Fe x = fe(values[i]), y = fe(values[(i * 7 + 3) % values.size()]);
    Fe a{}, b{};
    bignum_montmul_p384(a.data(), x.data(), y.data());
    bignum_montmul_p384_alt(b.data(), x.data(), y.data());
    same("montmul", a, b, x, y);
    bignum_montsqr_p384(a.data(), x.data());
    bignum_montsqr_p384_alt(b.data(), x.data());
    same("montsqr", a, b, x, x);
    bignum_amontsqr_p384(a.data(), x.data());
    bignum_amontsqr_p384_alt(b.data(), x.data());
    same("amontsqr", a, b, x, x);
    bignum_tomont_p384(a.data(), x.data());
    bignum_tomont_p384_alt(b.data(), x.data());
    same("tomont", a, b, x, x);
    bignum_deamont_p384(a.data(), x.data());
    bignum_deamont_p384_alt(b.data(), x.data());
    same("deamont", a, b, x, x);
  }
  // The doubling on reduced coordinates drawn from the same values.
  for (size_t i = 0; i + 2 < values.size(); i += 3) {
    Point in{};
    for (int c = 0; c < 3; c++) {
      Fe v = fe(values[i + c]);
      bignum_deamont_p384_alt(v.data(), v.data());  // any value into [0, p)
      std::copy(v.begin(), v.end(), in.begin() + 6 * c);
    }
    Point a{}, b{};
    p384_montjdouble(a.data(), in.data());
    p384_montjdouble_alt(b.data(), in.data());
    if (a != b && mismatches++ < 10) ADD_FAILURE() << "montjdouble " << hx(in);
  }
}

// Under every capability mask: each selector gives its routine's result in whichever form the
// word in force picks; the two with functions of their own are called through their addresses.
TEST(DispatchVerifiedP384, SelectorsEqualTheRoutines) {
  // y is all ones and so unreduced, which is fine for the Montgomery routines: their results agree
  // limb for limb in both forms, so the portable one can serve as reference whichever form a
  // selector picks.
  const Fe x{0x0123456789abcdef, 0xfedcba9876543210, 0xffffffffffffffff, 0, 0x8000000000000000, 0xfffffffffffffffe};
  const Fe y{~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull};
  void (*mul)(uint64_t*, const uint64_t*, const uint64_t*) = &bignum_montmul_p384_selector;
  void (*sqr)(uint64_t*, const uint64_t*) = &bignum_montsqr_p384_selector;
  Fe a{}, b{}, want{};
  mul(a.data(), x.data(), y.data());
  mul(b.data(), x.data(), y.data());
  bignum_montmul_p384_alt(want.data(), x.data(), y.data());
  EXPECT_EQ(a, want);
  EXPECT_EQ(b, want);
  sqr(a.data(), y.data());
  bignum_montsqr_p384_alt(want.data(), y.data());
  EXPECT_EQ(a, want);
  bignum_tomont_p384_selector(a.data(), y.data());
  bignum_tomont_p384_alt(want.data(), y.data());
  EXPECT_EQ(a, want);
  bignum_deamont_p384_selector(a.data(), y.data());
  bignum_deamont_p384_alt(want.data(), y.data());
  EXPECT_EQ(a, want);
  Point pt{}, out{}, out2{}, ref{};
  // Each coordinate gets the limbs 0x1111... up to 0x6666..., and that top limb keeps it below p,
  // as the doubling requires.
  for (int i = 0; i < 18; i++) pt[i] = 0x1111111111111111ull * static_cast<uint64_t>(i % 6 + 1);
  p384_montjdouble_selector(out.data(), pt.data());
  p384_montjdouble_selector(out2.data(), pt.data());
  p384_montjdouble_alt(ref.data(), pt.data());
  EXPECT_EQ(out, ref);
  EXPECT_EQ(out2, ref);
}

// Under memcheck the inputs are undefined: any branch or address that depends on them is
// reported. Under callgrind each run takes one input set (TESSIL_CT_INPUT) and the instruction
// counts of the four runs must agree.
TEST(ConstantTimeVerifiedP384, FieldRoutinesAndDoubling) {
  // The sets are chosen to take different paths if there were any: 0·0 needs no final subtraction,
  // while (2^384 - 1)^2 does, so a branch on that correction would change the instruction count.
  const Fe sets[4][3] = {
      {{}, {}, {}},
      {{~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull}, {~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull}, kP},
      {kP, {1, 0, 0, 0, 0, 0}, {kP[0] - 1, kP[1], kP[2], kP[3], kP[4], kP[5]}},
      {{0x0123456789abcdef, 0xfedcba9876543210, 0x1111111111111111, 0x7777777777777777, 5, 6},
       {0xdeadbeefdeadbeef, 0, 0x8000000000000000, 1, 2, 3},
       {kP[0], kP[1], kP[2], kP[3] - 1, kP[4], kP[5]}}};
  std::vector<const Form*> forms{&kAlt};
  if (tessil_test::mulx_runnable()) forms.push_back(&kMulx);
  for (int s = 0; s < 4; s++) {
    // A run can be limited to one set, so that its instruction count belongs to that set alone.
    if (!tessil_test::ct_input_selected(s)) continue;
    for (const Form* form : forms) {
      // A local copy puts the three inputs in one block that a single call can mark, and leaves
      // the table unmarked for the next form.
      struct {
        Fe x, y, z;
      } in{sets[s][0], sets[s][1], sets[s][2]};
      tessil_test::ct_secret(&in, sizeof in);
      Fe out[10]{};
      Point pt{}, dbl{};
      form->montmul(out[0].data(), in.x.data(), in.y.data());
      form->montsqr(out[1].data(), in.x.data());
      form->amontsqr(out[2].data(), in.y.data());
      form->tomont(out[3].data(), in.x.data());
      form->deamont(out[4].data(), in.y.data());
      // These routines exist once, so running them beside the portable form is enough.
      if (form == &kAlt) {
        // The single-form routines take reduced inputs: the deamont outputs are.
        bignum_add_p384(out[5].data(), out[4].data(), in.z.data());
        bignum_sub_p384(out[6].data(), out[4].data(), in.z.data());
        bignum_neg_p384(out[7].data(), in.z.data());
        out[8][0] = bignum_nonzero_6(in.x.data());
        bignum_fromlebytes_6(out[9].data(), reinterpret_cast<const uint8_t*>(in.y.data()));
      }
      // X and Y come from outputs that are themselves derived from marked data, so the doubling
      // also works on secret input. Both conversions return reduced residues, as its coordinates
      // must be.
      std::copy(out[4].begin(), out[4].end(), pt.begin());
      std::copy(out[3].begin(), out[3].end(), pt.begin() + 6);
      std::copy(in.z.begin(), in.z.end(), pt.begin() + 12);
      form->montjdouble(dbl.data(), pt.data());
      // The marks must come off before the comparison below, which branches on the values. The
      // inputs are released too, because the product is computed from them once more.
      tessil_test::ct_public(out, sizeof out);
      tessil_test::ct_public(&dbl, sizeof dbl);
      tessil_test::ct_public(&in, sizeof in);
      Fe plain{};
      // Recomputing on unmarked input confirms that the marked run produced the ordinary result.
      form->montmul(plain.data(), in.x.data(), in.y.data());
      EXPECT_EQ(out[0], plain) << form->name << " " << s;
    }
  }
}

}  // namespace
