/*
 * Checks the field steps modulo p_25519 in their portable and MULX forms. A Form is a table of
 * function pointers, so the same test body runs over whichever forms the processor supports, with
 * the portable one first as the reference. The main test writes each result as a text line,
 * compares the forms with each other, and then has a Python script judge all lines at once by
 * residue and range. Other tests pin exact edge values, press on the decoder multiplication's
 * quotient estimate, reuse inputs as outputs, and run the steps on inputs marked secret.
 */
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/curve25519/bignum_p25519.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tessil/test/verified.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

namespace {

using namespace tessil;
using tessil_test::Limbs;
using tessil_test::limbs_hex;

using Fe = std::array<uint64_t, 4>;
using Wide = std::array<uint64_t, 5>;

// One form of every field step.
struct Form {
  // Written at the start of each oracle line and in failure messages.
  const char* name;
  void (*weakmul)(uint64_t*, const uint64_t*, const uint64_t*);
  void (*weaksqr)(uint64_t*, const uint64_t*);
  void (*weakadd)(uint64_t*, const uint64_t*, const uint64_t*);
  void (*weakdbl)(uint64_t*, const uint64_t*);
  void (*weaksub)(uint64_t*, const uint64_t*, const uint64_t*);
  void (*scaleadd)(uint64_t*, const uint64_t*, const uint64_t*);
  // Writes five limbs, so it needs a Wide as output. The other steps write four.
  void (*widemul)(uint64_t*, const uint64_t*, const uint64_t*);
  // Both operands are five-limb values, although the pointer type doesn't show it. The same holds
  // for widesub.
  void (*wideadd)(uint64_t*, const uint64_t*, const uint64_t*);
  void (*widesub)(uint64_t*, const uint64_t*, const uint64_t*);
  // The last argument is the condition: zero gives the first operand, anything else the second.
  void (*select)(uint64_t*, const uint64_t*, const uint64_t*, uint64_t);
  void (*mul)(uint64_t*, const uint64_t*, const uint64_t*);
  // The middle argument is the number of squarings and must be at least 1.
  void (*nsqr)(uint64_t*, uint64_t, const uint64_t*);
};

// The initializers are matched to the fields by position. Many fields share one signature, so two
// swapped entries would still compile and would show up only as oracle failures.
const Form kAlt{"alt",
                weakmul_p25519_alt,
                weaksqr_p25519_alt,
                weakadd_p25519_alt,
                weakdbl_p25519_alt,
                weaksub_p25519_alt,
                scaleadd_p25519_alt,
                widemul_p25519_alt,
                wideadd_p25519_alt,
                widesub_p25519_alt,
                select_4_alt,
                mul_p25519_alt,
                nsqr_p25519_alt};
// The MULX form with the multiplication the other routines carry in line, and with the point
// decoder's own multiplication.
const Form kMulx{"mulx",         weakmul_p25519,  weaksqr_p25519, weakadd_p25519, weakdbl_p25519,
                 weaksub_p25519, scaleadd_p25519, widemul_p25519, wideadd_p25519, widesub_p25519,
                 select_4,       mul_p25519_inline, nsqr_p25519};
// Copies kMulx and replaces the name and the multiplication, so it has to be defined after kMulx.
const Form kMulxDecoder = [] {
  Form f = kMulx;
  f.name = "mulx_decoder";
  f.mul = mul_p25519;
  return f;
}();

// kAlt is at index 0 on every machine; the comparisons between forms use it as the reference.
std::vector<const Form*> runnable_forms() {
  std::vector<const Form*> forms{&kAlt};
  if (tessil_test::mulx_runnable()) {
    forms.push_back(&kMulx);
    forms.push_back(&kMulxDecoder);
  }
  return forms;
}

// Reads four limbs, so v must have at least that many.
Fe fe(const Limbs& v) { return {v[0], v[1], v[2], v[3]}; }
// Reads 16 digits per limb from the right, so the last 16 digits become limb 0. The string needs
// at least 64 digits: with fewer, the start position wraps around and substr throws.
Fe fe_hex(const std::string& hex) {
  Fe out{};
  for (size_t i = 0; i < 4; i++) {
    const size_t end = hex.size() - 16 * i;
    out[i] = std::stoull(hex.substr(end - 16, 16), nullptr, 16);
  }
  return out;
}
// The length defaults to a field element; wide values pass 5.
std::string hx(const uint64_t* v, size_t k = 4) { return limbs_hex(v, k); }

// The prime as limbs, used to generate values around it and to bound the negation's input.
const Limbs kP(p_25519, p_25519 + 4);

// The oracle: each line is "<form> <step> <output> <inputs...>" in hex. Weak steps must give a
// congruent value within their range; the fully reducing ones the exact residue.
const char* kOracle = R"PY(
import sys
p = 2**255 - 19
W = 2**256
checked = failed = 0
for line in open(sys.argv[1]):
    f = line.split()
    if not f:
        continue
    op = f[1]
    v = [int(a, 16) for a in f[2:]]
    checked += 1
    exact = None
    if op == 'weakmul':
        z, x, y = v; want, bound = x * y, 2**255 + 1462
    elif op == 'weaksqr':
        z, x = v; want, bound = x * x, 2**255 + 1462
    elif op == 'weakadd':
        z, x, y = v; want, bound = x + y, W - 1
    elif op == 'weakdbl':
        z, x = v; want, bound = 2 * x, W - 1
    elif op == 'weaksub':
        z, x, y = v; want, bound = x - y, W - 1
    elif op == 'scaleadd':
        z, x, y = v; want, bound = 121666 * x + y, 2**255 + 2**23 - 1
    elif op == 'widemul':
        z, x, y = v; prod = x * y; exact = (prod % W) + 38 * (prod // W)
        ok_extra = (z >> 256) <= 38
    elif op == 'wideadd':
        z, a, b = v; want, bound = a + b, 2**255 + 2**12 - 1
    elif op == 'widesub':
        z, a, b = v; want, bound = a - b, 2**255 + 2**15 - 1
    elif op == 'mul':
        z, x, y = v; exact = x * y % p
    elif op == 'nsqr':
        z, n, x = v; exact = pow(x, 2**n, p)
    elif op == 'neg':
        z, x = v; exact = -x % p
    elif op == 'select':
        z, x, y, c = v; exact = y if c else x
    else:
        raise SystemExit('unknown step ' + op)
    if exact is not None:
        ok = z == exact and (op != 'widemul' or ok_extra)
    else:
        ok = z % p == want % p and 0 <= z <= bound
    if not ok:
        failed += 1
        if failed <= 10:
            print('FAIL', line.strip())
print('checked', checked, 'failed', failed)
)PY";

// Collects the oracle's input together with the number of lines, which is later handed to the
// oracle run.
struct Lines {
  std::ostringstream text;
  size_t count = 0;
  // The values come output first and then the inputs in the order the script unpacks them.
  void add(const char* form, const char* step, std::initializer_list<std::string> values) {
    text << form << ' ' << step;
    for (const auto& v : values) text << ' ' << v;
    text << '\n';
    count++;
  }
};

// Wide values: the low limbs from the generator, the fifth limb at most 38.
std::vector<Wide> wide_values(const std::vector<Limbs>& low, uint32_t seed) {
  std::mt19937_64 rng(seed);
  // Both ends of the allowed range for the fifth limb, and their neighbours.
  const uint64_t tops[] = {0, 1, 37, 38};
  std::vector<Wide> out;
  for (size_t i = 0; i < low.size(); i++) {
    // Every fifth entry takes a random fifth limb from 0 to 38 and the others cycle through tops:
    // index 4 is random, index 5 takes tops[1] = 1.
    out.push_back({low[i][0], low[i][1], low[i][2], low[i][3],
                   i % 5 == 4 ? rng() % 39 : tops[i % 4]});
  }
  return out;
}

// Whether a + b is below a bound of up to 257 bits given in hex (the weak sums' input conditions).
bool sum_below(const Fe& a, const Fe& b, const std::string& bound_hex) {
  // Adds limb by limb through a 128-bit carry; the fifth limb of s takes the final carry, so a sum
  // of 2^256 or more isn't cut off.
  unsigned __int128 carry = 0;
  uint64_t s[5];
  for (int i = 0; i < 4; i++) {
    carry += static_cast<unsigned __int128>(a[i]) + b[i];
    s[i] = static_cast<uint64_t>(carry);
    carry >>= 64;
  }
  s[4] = static_cast<uint64_t>(carry);
  const std::string sum = hx(s, 5);
  std::string bound = bound_hex;
  // Padded to the same 80 digits, the two strings compare as text exactly as the numbers do. The
  // bound must use lowercase digits and be no longer than the sum, or the padding length would
  // wrap around. The 65-digit bound of weakadd gets 15 zeros.
  bound.insert(0, sum.size() - bound.size(), '0');
  return sum < bound;
}

TEST(VerifiedP25519, FieldStepsAgainstTheOracleAndFormsEqual) {
  const auto values = tessil_test::adversarial_values(kP, 140, 25519);
  const auto wides = wide_values(values, 7);
  const auto forms = runnable_forms();
  // (2^257 - 38) and (2^256 - 19) in hex: the input conditions of weakadd and weakdbl.
  const std::string add_bound = "1" + std::string(62, 'f') + "da";
  // 0xed is 256 - 19, just as 0xda above is 256 - 38.
  const std::string dbl_bound = std::string(62, 'f') + "ed";
  Lines lines;
  size_t mismatches = 0;
  // Prints at most ten differences; the count goes up only when the limbs differ, because of the
  // short-circuit.
  auto compare = [&](const char* step, const uint64_t* a, const uint64_t* b, size_t k) {
    if (std::memcmp(a, b, 8 * k) != 0 && mismatches++ < 10) {
      ADD_FAILURE() << step << ": the forms differ: " << hx(a, k) << " " << hx(b, k);
    }
  };
  for (size_t i = 0; i < values.size(); i++) {
    // The first 40 values meet every partner and later ones every seventh, which keeps the run
    // short. With 140 values that is 40 · 140 + 100 · 20 = 7600 pairs.
    for (size_t j = 0; j < values.size(); j += (i < 40 ? 1 : 7)) {
      const Fe x = fe(values[i]), y = fe(values[j]);
      const Wide& a = wides[i];
      const Wide& b = wides[j];
      // weakadd and weaksub promise a result only within their input conditions, so pairs outside
      // them are neither run nor sent to the oracle. The limb sum y[0] is compared with can't
      // overflow: x[0] is at most 37, and 0xda + 37 = 0xff in the lowest byte.
      const bool add_ok = sum_below(x, y, add_bound);
      // y - x <= 2^256 - 38 holds unless y >= x + 2^256 - 38, i.e. x <= 37 and y >= 2^256 - 38 + x.
      const bool weaksub_ok = !(x[1] == 0 && x[2] == 0 && x[3] == 0 && x[0] <= 37 &&
                                y[1] == ~0ull && y[2] == ~0ull && y[3] == ~0ull &&
                                y[0] >= 0xffffffffffffffdaull + x[0]);
      Fe ref[8]{};
      Wide ref_wide{};
      for (size_t f = 0; f < forms.size(); f++) {
        const Form& form = *forms[f];
        // Zeroed for each form, so the slot of a skipped step is equal in all forms and doesn't
        // count as a mismatch.
        Fe z[8]{};
        Wide w{};
        form.weakmul(z[0].data(), x.data(), y.data());
        form.scaleadd(z[1].data(), x.data(), y.data());
        form.mul(z[2].data(), x.data(), y.data());
        form.widemul(w.data(), x.data(), y.data());
        form.wideadd(z[3].data(), a.data(), b.data());
        form.widesub(z[4].data(), a.data(), b.data());
        if (add_ok) form.weakadd(z[5].data(), x.data(), y.data());
        if (weaksub_ok) form.weaksub(z[6].data(), x.data(), y.data());
        // For odd j the condition is a single bit whose position moves with i. A mask built from
        // the low bit alone would fail here for most positions. The oracle line below records it
        // simply as 1 or 0.
        form.select(z[7].data(), x.data(), y.data(), j & 1 ? (uint64_t{1} << (i % 64)) : 0);
        const std::string hxx = hx(x.data()), hxy = hx(y.data());
        lines.add(form.name, "weakmul", {hx(z[0].data()), hxx, hxy});
        lines.add(form.name, "scaleadd", {hx(z[1].data()), hxx, hxy});
        lines.add(form.name, "mul", {hx(z[2].data()), hxx, hxy});
        lines.add(form.name, "widemul", {hx(w.data(), 5), hxx, hxy});
        lines.add(form.name, "wideadd", {hx(z[3].data()), hx(a.data(), 5), hx(b.data(), 5)});
        lines.add(form.name, "widesub", {hx(z[4].data()), hx(a.data(), 5), hx(b.data(), 5)});
        if (add_ok) lines.add(form.name, "weakadd", {hx(z[5].data()), hxx, hxy});
        if (weaksub_ok) lines.add(form.name, "weaksub", {hx(z[6].data()), hxx, hxy});
        lines.add(form.name, "select",
                  {hx(z[7].data()), hxx, hxy, (j & 1) ? "1" : "0"});
        // The first form's results become the reference. Every form also has its own oracle lines,
        // so the reference isn't taken on trust.
        if (f == 0) {
          std::copy(std::begin(z), std::end(z), ref);
          ref_wide = w;
        } else {
          for (int s = 0; s < 8; s++) compare(form.name, ref[s].data(), z[s].data(), 4);
          compare("widemul", ref_wide.data(), w.data(), 5);
        }
      }
    }
    // The steps with one operand run once per value, outside the loop over partners.
    const Fe x = fe(values[i]);
    Fe ref[4]{};
    for (size_t f = 0; f < forms.size(); f++) {
      const Form& form = *forms[f];
      Fe z[4]{};
      form.weaksqr(z[0].data(), x.data());
      // Adding zero turns the sum test into x < 2^256 - 19, the condition of weakdbl.
      const bool dbl_ok = sum_below(x, Fe{}, dbl_bound);
      if (dbl_ok) form.weakdbl(z[1].data(), x.data());
      // n runs from 1 to 6. The oracle parses every field as hex, and the decimal text of n reads
      // the same there because it is a single digit.
      const uint64_t n = 1 + i % 6;
      form.nsqr(z[2].data(), n, x.data());
      lines.add(form.name, "weaksqr", {hx(z[0].data()), hx(x.data())});
      if (dbl_ok) lines.add(form.name, "weakdbl", {hx(z[1].data()), hx(x.data())});
      lines.add(form.name, "nsqr", {hx(z[2].data()), std::to_string(n), hx(x.data())});
      if (f == 0) {
        std::copy(std::begin(z), std::end(z), ref);
      } else {
        // Three slots are in use; the fourth stays zero.
        for (int s = 0; s < 3; s++) compare(form.name, ref[s].data(), z[s].data(), 4);
      }
    }
    // The negation takes x in [0, p].
    Fe neg{};
    Fe xr = x;
    // Clearing the top bit leaves a value below 2^255, which can still lie above p by up to 18.
    // The next test drops those and keeps p itself. Comparing the hex texts works as both have 64
    // digits.
    xr[3] &= 0x7fffffffffffffff;
    if (xr == fe(kP) || hx(xr.data()) < hx(kP.data())) {
      // The negation is a single exported function, so it runs outside the loop over forms and its
      // lines carry the form name one.
      bignum_neg_p25519(neg.data(), xr.data());
      lines.add("one", "neg", {hx(neg.data()), hx(xr.data())});
    }
  }
  // The oracle must run before the skip below, which leaves the test; this way the portable form
  // is checked on every machine.
  tessil_test::run_oracle(kOracle, lines.text.str(), lines.count);
  if (forms.size() == 1) {
    GTEST_SKIP() << "MULX forms not compared: the processor lacks "
                 << tessil_test::missing_features({tessil_test::kBMI2, tessil_test::kADX});
  }
}

TEST(VerifiedP25519, EdgeRows) {
  const Fe ones{~0ull, ~0ull, ~0ull, ~0ull};
  const Fe p = fe(kP);
  // No borrow can arise, since the low limb of p isn't zero.
  const Fe p_minus_1{p[0] - 1, p[1], p[2], p[3]};
  const Fe p_plus_18{~0ull, ~0ull, ~0ull, 0x7fffffffffffffff};  // 2^255 - 1
  const Fe one{1, 0, 0, 0}, zero{};
  for (const Form* form : runnable_forms()) {
    SCOPED_TRACE(form->name);
    Fe z{};
    form->mul(z.data(), ones.data(), ones.data());
    EXPECT_EQ(z, (Fe{0x559, 0, 0, 0}));  // 37^2: 2^256 - 1 is 37 mod p
    // p is a legal unreduced input, and the result must be 0 and not p.
    form->mul(z.data(), p.data(), ones.data());
    EXPECT_EQ(z, zero);
    form->mul(z.data(), one.data(), p_minus_1.data());
    EXPECT_EQ(z, p_minus_1);
    form->weakmul(z.data(), ones.data(), ones.data());
    // The bound 2^255 + 1462 allows a top limb of 2^63 and nothing more.
    EXPECT_LE(z[3], 0x8000000000000000ull);
    form->nsqr(z.data(), 1, p.data());
    EXPECT_EQ(z, zero);
    // The input is 18 modulo p, and 18^2 = 324.
    form->nsqr(z.data(), 1, p_plus_18.data());
    EXPECT_EQ(z, (Fe{324, 0, 0, 0}));
    // The subtraction wraps to 2^256 - 1, and the borrow is paid back by taking off 38, because
    // 2^256 is 38 modulo p.
    form->weaksub(z.data(), zero.data(), one.data());
    EXPECT_EQ(z, fe_hex(std::string(62, 'f') + "d9"));  // 2^256 - 39 = 2p - 1
    form->weaksub(z.data(), p_plus_18.data(), p_plus_18.data());
    EXPECT_EQ(z, zero);
    const Fe big{0xffffffffffffffec, ~0ull, ~0ull, ~0ull};  // 2^256 - 20
    const Fe twenty{20, 0, 0, 0};
    // The sum is exactly 2^256, so all limbs become zero and the carry alone comes back as 38.
    form->weakadd(z.data(), big.data(), twenty.data());
    EXPECT_EQ(z, (Fe{38, 0, 0, 0}));
  }
  struct Neg {
    Fe x, z;
  };
  // Both 0 and p must give 0, so the result is the reduced one; 1 and p - 1 map to each other.
  for (const Neg& n : {Neg{zero, zero}, Neg{p, zero}, Neg{one, p_minus_1}, Neg{p_minus_1, one}}) {
    Fe z{};
    bignum_neg_p25519(z.data(), n.x.data());
    EXPECT_EQ(z, n.z) << hx(n.x.data());
    // The output may also be the input.
    Fe in_place = n.x;
    bignum_neg_p25519(in_place.data(), in_place.data());
    EXPECT_EQ(in_place, n.z);
  }
}

// The point decoder's multiplication estimates its quotient from the top of the product before
// the fold; products whose folded value lies close to a multiple of p (or of 2^255) are where an
// estimate off by one would show. The inputs come from python: x·y ≡ δ (mod p) for small δ,
// with x or y unreduced where that fits, and x·y close to k·2^255 for the folded value.
TEST(VerifiedP25519, DecoderQuotientEstimateNearMultiplesOfP) {
  TESSIL_REQUIRE_CPU(tessil_test::kBMI2, tessil_test::kADX);
  // The generator has a fixed seed, so the cases are the same in each run.
  const std::string cases = tessil_test::python_output(R"PY(
import random, sys
p = 2**255 - 19
W = 2**256
rnd = random.Random(9)
out = []
for i in range(3000):
    d = rnd.randrange(-40, 41)
    x = rnd.choice([rnd.randrange(1, p), rnd.randrange(1, 2**64), W - 1 - rnd.randrange(40),
                    p - rnd.randrange(1, 40), 2**255 - rnd.randrange(40)])
    if x % p == 0:
        x = 1
    y = d * pow(x, -1, p) % p
    while y + p < W and rnd.random() < 0.5:
        y += p
    if rnd.random() < 0.3:
        # x·y just above or below k·2^255 + small (the folded value near a quotient boundary)
        k = rnd.randrange(1, 2**250)
        t = k * 2**255 + rnd.randrange(-1000, 1000)
        x = rnd.randrange(2**200, 2**256)
        y = min(t // x, W - 1)
    out.append('%064x %064x' % (x, y))
print('\n'.join(out))
)PY",
                                                       "");
  // Each line holds x and y as 64 hex digits, which is the width fe_hex needs.
  std::istringstream in(cases);
  std::string xs, ys;
  size_t n = 0, mismatches = 0;
  while (in >> xs >> ys) {
    const Fe x = fe_hex(xs), y = fe_hex(ys);
    Fe a{}, b{}, c{};
    // All three multiplications reduce fully, so equal residues mean equal limbs and a plain
    // comparison is enough. An estimate off by one would leave one of them a multiple of p away.
    mul_p25519(a.data(), x.data(), y.data());
    mul_p25519_alt(b.data(), x.data(), y.data());
    mul_p25519_inline(c.data(), x.data(), y.data());
    if ((a != b || b != c) && mismatches++ < 10) {
      ADD_FAILURE() << xs << " * " << ys << ": " << hx(a.data()) << " " << hx(b.data()) << " "
                    << hx(c.data());
    }
    n++;
  }
  // Without this count, empty or shortened Python output would pass with few or no comparisons
  // made.
  EXPECT_EQ(n, 3000u);
}

TEST(VerifiedP25519, OutputMayBeAnInput) {
  const auto values = tessil_test::adversarial_values(kP, 24, 77);
  for (const Form* form : runnable_forms()) {
    SCOPED_TRACE(form->name);
    // Neighbouring values form the pairs, so the last one serves only as y.
    for (size_t i = 0; i + 1 < values.size(); i++) {
      const Fe x = fe(values[i]), y = fe(values[i + 1]);
      using Binary = void (*)(uint64_t*, const uint64_t*, const uint64_t*);
      using Unary = void (*)(uint64_t*, const uint64_t*);
      // widemul is left out, because its five limbs don't fit a four-limb operand.
      for (Binary op : {form->weakmul, form->mul, form->scaleadd, form->weakadd, form->weaksub}) {
        Fe want{}, z1 = x, z2 = y, z3 = x;
        op(want.data(), x.data(), y.data());
        // The output is the first operand here and the second in the next line; z3 below takes all
        // three roles at once. A step that stored a limb before its last read of the operand would
        // differ from want.
        op(z1.data(), z1.data(), y.data());
        op(z2.data(), x.data(), z2.data());
        EXPECT_EQ(z1, want);
        EXPECT_EQ(z2, want);
        Fe sq{};
        op(sq.data(), x.data(), x.data());
        op(z3.data(), z3.data(), z3.data());
        EXPECT_EQ(z3, sq);
      }
      for (Unary op : {form->weaksqr, form->weakdbl}) {
        Fe want{}, z = x;
        op(want.data(), x.data());
        op(z.data(), z.data());
        EXPECT_EQ(z, want);
      }
      Fe want{}, z = x;
      form->nsqr(want.data(), 3, x.data());
      // Several rounds in place also cover the hand-over from one squaring to the next.
      form->nsqr(z.data(), 3, z.data());
      EXPECT_EQ(z, want);
      z = x;
      // Condition 1 takes y, so the operand that doubles as output must be fully replaced.
      form->select(z.data(), z.data(), y.data(), 1);
      EXPECT_EQ(z, y);
      // A wide operand's output slot may overlap its first four limbs.
      Wide a{x[0], x[1], x[2], x[3], 38}, b{y[0], y[1], y[2], y[3], 7};
      for (Binary op : {form->wideadd, form->widesub}) {
        Fe wz{};
        op(wz.data(), a.data(), b.data());
        Wide a2 = a;
        // The result goes over limbs 0 to 3 of a2 while its fifth limb is still an input.
        op(a2.data(), a2.data(), b.data());
        // 32 bytes are the four result limbs; the fifth limb of a2 isn't part of the result.
        EXPECT_EQ(0, std::memcmp(a2.data(), wz.data(), 32));
      }
    }
  }
}

// Under memcheck the inputs are undefined: any branch or address that depends on them is
// reported. Under callgrind each run takes one input set (TESSIL_CT_INPUT) and the instruction
// counts of the four runs must agree.
TEST(ConstantTimeVerifiedP25519, FieldSteps) {
  struct Inputs {
    Fe x, y;
    Wide a, b;
    uint64_t cond;
  };
  // The sets differ widely in value but keep every fifth limb at 38 or less. The conditions are 0,
  // 1, the top bit alone and 2, so select meets nonzero values whose low bit is clear.
  Inputs sets[4] = {
      {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0, 0}, {1, 0, 0, 0, 38}, 0},
      {{~0ull, ~0ull, ~0ull, ~0ull}, {~0ull, ~0ull, ~0ull, ~0ull}, {~0ull, ~0ull, ~0ull, ~0ull, 38},
       {~0ull, ~0ull, ~0ull, ~0ull, 38}, 1},
      {fe(kP), {0xffffffffffffffec, ~0ull, ~0ull, ~0ull}, {p_25519[0], p_25519[1], p_25519[2], p_25519[3], 0},
       {0, 0, 0, 0, 38}, 0x8000000000000000},
      {{0x0123456789abcdef, 0xfedcba9876543210, 0x1111111111111111, 0x7777777777777777},
       {0xdeadbeefdeadbeef, 0x0, 0x8000000000000000, 0x1}, {5, 6, 7, 8, 9}, {9, 8, 7, 6, 5}, 2}};
  std::vector<const Form*> forms{&kAlt};
  if (tessil_test::mulx_runnable()) forms.push_back(&kMulxDecoder), forms.push_back(&kMulx);
  for (int s = 0; s < 4; s++) {
    // Skips the sets that aren't chosen for this run, so that the instruction counts belong to one
    // input set.
    if (!tessil_test::ct_input_selected(s)) continue;
    for (const Form* form : forms) {
      Inputs in = sets[s];
      // Marks a copy, so sets itself stays public and each form starts from the same values.
      tessil_test::ct_secret(&in, sizeof in);
      Fe z[12]{};
      Wide w{};
      form->weakmul(z[0].data(), in.x.data(), in.y.data());
      form->weaksqr(z[1].data(), in.x.data());
      form->weakadd(z[2].data(), in.x.data(), in.x.data());
      form->weakdbl(z[3].data(), in.y.data());
      form->weaksub(z[4].data(), in.x.data(), in.y.data());
      form->scaleadd(z[5].data(), in.x.data(), in.y.data());
      form->widemul(w.data(), in.x.data(), in.y.data());
      form->wideadd(z[6].data(), in.a.data(), in.b.data());
      form->widesub(z[7].data(), in.a.data(), in.b.data());
      form->select(z[8].data(), in.x.data(), in.y.data(), in.cond);
      form->mul(z[9].data(), in.x.data(), in.y.data());
      form->nsqr(z[10].data(), 5, in.x.data());
      // The product in z[9] is fully reduced, which meets the negation's condition that its input
      // lie in [0, p]. One run with the portable form is enough, as the function has no second
      // form.
      if (form == &kAlt) bignum_neg_p25519(z[11].data(), z[9].data());
      // Everything must be public again before the comparison below, which branches on the values
      // and may print them.
      tessil_test::ct_public(z, sizeof z);
      tessil_test::ct_public(&w, sizeof w);
      tessil_test::ct_public(&in, sizeof in);
      Fe plain{};
      // The same product computed from public inputs must match the one computed while they were
      // marked secret.
      form->mul(plain.data(), in.x.data(), in.y.data());
      EXPECT_EQ(z[9], plain) << form->name << " " << s;
    }
  }
}

}  // namespace
