/*
 * Checks reduction modulo n_25519 and the multiply-add x·y + c built on it against exact integer
 * arithmetic in Python. The randomized tests write one text line per case and pass the whole batch
 * to the kOracle script at the end, while edge rows compare with constants or with one-line Python
 * results. Where two forms of the multiply-add can run, the portable one is the reference and the
 * MULX one must match it limb for limb. Further tests cover an output that shares storage with an
 * input, the selector, and runs with the inputs marked secret.
 */
#include <gtest/gtest.h>

#include <algorithm>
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

using Madd = void (*)(uint64_t*, const uint64_t*, const uint64_t*, const uint64_t*);
// One callable form of the multiply-add; the name appears in failure messages and traces.
struct MaddForm {
  const char* name;
  Madd fn;
};
// The portable form is at index 0 on every machine, and the oracle test relies on that when it
// takes forms[0] as the reference. The MULX form joins the list where the processor can run it.
std::vector<MaddForm> runnable_madd_forms() {
  std::vector<MaddForm> forms{{"alt", bignum_madd_n25519_alt}};
  if (tessil_test::mulx_runnable()) forms.push_back({"mulx", bignum_madd_n25519});
  return forms;
}

// The order as four limbs, least significant first.
const Limbs kN(n_25519, n_25519 + 4);

// Lines "<op> <result> <inputs...>" in hex: mod z x, madd z x y c.
const char* kOracle = R"PY(
import sys
n = 2**252 + 27742317777372353535851937790883648493
checked = failed = 0
for line in open(sys.argv[1]):
    f = line.split()
    if not f:
        continue
    v = [int(a, 16) if a else 0 for a in f[1:]]
    if f[0] == 'mod':
        want = v[1] % n
    else:
        want = (v[1] * v[2] + v[3]) % n
    checked += 1
    if v[0] != want:
        failed += 1
        if failed <= 10:
            print('FAIL', line.strip(), hex(want))
print('checked', checked, 'failed', failed)
)PY";

// k-limb inputs that stress the window: all-ones, n and its multiples' neighbourhoods at the top,
// top windows just below n (so that the window reaches 2^252 when the next limb comes in),
// sparse limbs, random.
std::vector<Limbs> mod_inputs(size_t k, size_t count, uint32_t seed) {
  // The seed is fixed by the caller, so a failing case comes back on the next run.
  std::mt19937_64 rng(seed);
  std::vector<Limbs> out;
  out.push_back(Limbs(k, ~uint64_t{0}));
  out.push_back(Limbs(k, 0));
  // The patterns below fill a four-limb top window, so they need k >= 4. They add nine inputs:
  // three values of j times three fills of the lower limbs (zeros, ones, random). At k = 4 there
  // are no lower limbs and the three fills coincide.
  if (k >= 4) {
    for (uint64_t j : {0ull, 1ull, 2ull}) {
      Limbs top = tessil_test::limbs_sub_small(kN, j);  // n - j in the top window
      for (int fill = 0; fill < 3; fill++) {
        Limbs v(k);
        for (size_t i = 0; i < k - 4; i++) v[i] = fill == 0 ? 0 : fill == 1 ? ~uint64_t{0} : rng();
        for (size_t i = 0; i < 4; i++) v[k - 4 + i] = top[i];
        out.push_back(v);
      }
    }
  }
  // 0x1000000000000000 is the top limb of n, since 2^252 = 2^60 · 2^192, and the value before it
  // is one less.
  const uint64_t kinds[] = {0, 1, 0x0fffffffffffffff, 0x1000000000000000, 0x8000000000000000,
                            ~uint64_t{0}, n_25519[0], n_25519[1]};
  // count is a minimum and not a cap: for k = 0 the two fixed entries above already exceed the
  // requested 1, and two empty inputs are returned.
  while (out.size() < count) {
    Limbs v(k);
    // The parity of out.size() settles the style of a whole vector. At odd sizes all limbs are
    // random; at even sizes a limb is random one time in four and otherwise drawn from kinds.
    for (auto& l : v) l = out.size() % 2 ? rng() : (rng() % 4 == 0 ? rng() : kinds[rng() % 8]);
    out.push_back(v);
  }
  return out;
}

// An empty input is written as 0, because the oracle splits on blanks and would otherwise find no
// operand on the line.
std::string hx(const uint64_t* v, size_t k) { return k == 0 ? std::string("0") : limbs_hex(v, k); }

// Ten nonzero lengths with 400 inputs each and two empty inputs make 4002 oracle lines.
TEST(VerifiedN25519, ModAgainstTheOracle) {
  std::ostringstream lines;
  size_t cases = 0;
  for (size_t k : {0, 1, 2, 3, 4, 5, 6, 7, 8, 16, 64}) {
    for (const Limbs& x : mod_inputs(k, k == 0 ? 1 : 400, static_cast<uint32_t>(k))) {
      // Starting from all ones exposes any output limb that the routine leaves unwritten, above
      // all for k < 4.
      uint64_t z[4] = {~0ull, ~0ull, ~0ull, ~0ull};
      bignum_mod_n25519(z, k, x.data());
      lines << "mod " << hx(z, 4) << ' ' << hx(x.data(), k) << '\n';
      cases++;
      // In place: x's array with room for four limbs.
      Limbs same = x;
      // The output needs four limbs even if k is smaller. The filler lies beyond the k input
      // limbs, so a routine that read it would give a different result here than out of place.
      same.resize(std::max<size_t>(k, 4), 0x5555555555555555);
      bignum_mod_n25519(same.data(), k, same.data());
      ASSERT_EQ(hx(same.data(), 4), hx(z, 4)) << "in place, k = " << k;
    }
  }
  tessil_test::run_oracle(kOracle, lines.str(), cases);
}

TEST(VerifiedN25519, ModEdgeRows) {
  uint64_t z[4] = {1, 2, 3, 4};
  // With k = 0 there is nothing to read, so a null pointer is accepted and the result is zero.
  bignum_mod_n25519(z, 0, nullptr);
  EXPECT_EQ(hx(z, 4), std::string(64, '0'));
  // Up to three limbs stay below 2^192 and hence below n, so the value comes back unchanged with
  // zero limbs above it.
  const uint64_t x3[3] = {~0ull, 0x1234, ~0ull};
  for (uint64_t k = 1; k <= 3; k++) {
    bignum_mod_n25519(z, k, x3);
    for (uint64_t i = 0; i < 4; i++) EXPECT_EQ(z[i], i < k ? x3[i] : 0) << k;
  }
  // n itself must give 0 and n - 1 must stay as it is, which pins the final subtraction from both
  // sides.
  bignum_mod_n25519(z, 4, n_25519);
  EXPECT_EQ(hx(z, 4), std::string(64, '0'));
  const Limbs n1 = tessil_test::limbs_sub_small(kN, 1);
  bignum_mod_n25519(z, 4, n1.data());
  EXPECT_EQ(hx(z, 4), limbs_hex(n1));
  const uint64_t ones[4] = {~0ull, ~0ull, ~0ull, ~0ull};
  bignum_mod_n25519(z, 4, ones);
  // (2^256 - 1) mod n, computed by hand: 2^256 - 1 - 15·n.
  EXPECT_EQ(hx(z, 4), "0ffffffffffffffffffffffffffffffec6ef5bf4737dcf70d6ec31748d98951c");
  // The top window n - 1, then limbs of all ones: the window reaches 2^252 at each shift.
  uint64_t x[8] = {~0ull, ~0ull, ~0ull, ~0ull, n1[0], n1[1], n1[2], n1[3]};
  // The separate output has to come first, because the second call overwrites the low half of x.
  bignum_mod_n25519(z, 8, x);
  bignum_mod_n25519(x, 8, x);
  EXPECT_EQ(hx(x, 4), hx(z, 4));
  EXPECT_EQ(tessil_test::python_output(
                "import sys\nn = 2**252 + 27742317777372353535851937790883648493\n"
                "print('%064x' % (((n - 1) * 2**256 + 2**256 - 1) % n))\n",
                ""),
            hx(z, 4) + "\n");
}

// The oracle sees the result of forms[0] alone. The other forms are covered through the equality
// check made before the line is written.
TEST(VerifiedN25519, MaddAgainstTheOracleAndFormsEqual) {
  std::ostringstream lines;
  size_t cases = 0;
  const auto forms = runnable_madd_forms();
  auto values = tessil_test::adversarial_values(kN, 3000, 2519);
  const Limbs zero(4, 0), ones(4, ~uint64_t{0});
  values.push_back(ones);
  std::mt19937_64 rng(8032);
  for (size_t i = 0; i < values.size(); i++) {
    const Limbs& x = values[i];
    // The stride of 7 and the random index for c pair each value with different partners and not
    // just with itself.
    const Limbs& y = values[(i * 7 + 3) % values.size()];
    const Limbs& c = values[rng() % values.size()];
    uint64_t z[4];
    forms[0].fn(z, x.data(), y.data(), c.data());
    for (size_t f = 1; f < forms.size(); f++) {
      uint64_t other[4];
      forms[f].fn(other, x.data(), y.data(), c.data());
      ASSERT_EQ(hx(other, 4), hx(z, 4)) << forms[f].name;
    }
    lines << "madd " << hx(z, 4) << ' ' << limbs_hex(x) << ' ' << limbs_hex(y) << ' '
          << limbs_hex(c) << '\n';
    cases++;
  }
  tessil_test::run_oracle(kOracle, lines.str(), cases);

  for (const MaddForm& f : forms) {
    SCOPED_TRACE(f.name);
    uint64_t z[4];
    // All ones: (2^512 - 2^256) mod n.
    f.fn(z, ones.data(), ones.data(), ones.data());
    // The closed form follows from (2^256 - 1)^2 + (2^256 - 1) = (2^256 - 1) · 2^256. The substr
    // drops the newline that print adds.
    EXPECT_EQ(hx(z, 4), tessil_test::python_output(
                            "n = 2**252 + 27742317777372353535851937790883648493\n"
                            "print('%064x' % ((2**512 - 2**256) % n))\n",
                            "")
                            .substr(0, 64));
    // x = 0: c mod n.
    f.fn(z, zero.data(), ones.data(), ones.data());
    EXPECT_EQ(hx(z, 4), "0ffffffffffffffffffffffffffffffec6ef5bf4737dcf70d6ec31748d98951c");
    // The output may be any input.
    const Limbs x = values[100], y = values[200], c = values[300];
    uint64_t want[4];
    f.fn(want, x.data(), y.data(), c.data());
    // The operands are copied afresh in each pass, since the call overwrites the one that out
    // points to.
    for (int which = 0; which < 3; which++) {
      Limbs a = x, b = y, cc = c;
      uint64_t* out = which == 0 ? a.data() : which == 1 ? b.data() : cc.data();
      f.fn(out, a.data(), b.data(), cc.data());
      EXPECT_EQ(hx(out, 4), hx(want, 4)) << which;
    }
  }
}

TEST(VerifiedN25519, BothMaddFormsEqual) {
  TESSIL_REQUIRE_CPU(tessil_test::kBMI2, tessil_test::kADX);
  std::mt19937_64 rng(25519);
  for (int i = 0; i < 20000; i++) {
    uint64_t x[4], y[4], c[4], a[4], b[4];
    for (int l = 0; l < 4; l++) x[l] = rng(), y[l] = rng(), c[l] = rng();
    // Every fourth round sets the top limbs to all ones, which puts the product close to 2^512.
    if (i % 4 == 0) x[3] = y[3] = c[3] = ~0ull;
    bignum_madd_n25519(a, x, y, c);
    bignum_madd_n25519_alt(b, x, y, c);
    ASSERT_EQ(hx(a, 4), hx(b, 4));
  }
}

// Under every capability mask the selector gives the routine's result.
TEST(DispatchVerifiedN25519, MaddSelectorEqualsTheRoutine) {
  const uint64_t x[4] = {1, 2, 3, 0xf000000000000004}, y[4] = {~0ull, 5, 6, 7},
                 c[4] = {8, 9, 10, 11};
  uint64_t a[4], b[4], want[4];
  // Two calls in a row must both agree with the portable form.
  bignum_madd_n25519_selector(a, x, y, c);
  bignum_madd_n25519_selector(b, x, y, c);
  bignum_madd_n25519_alt(want, x, y, c);
  EXPECT_EQ(hx(a, 4), hx(want, 4));
  EXPECT_EQ(hx(b, 4), hx(want, 4));
}

TEST(ConstantTimeVerifiedN25519, ModAndMadd) {
  const Limbs n1 = tessil_test::limbs_sub_small(kN, 1);
  const uint64_t inputs[4][8] = {
      {0, 0, 0, 0, 0, 0, 0, 0},
      {~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull},
      {~0ull, ~0ull, ~0ull, ~0ull, n1[0], n1[1], n1[2], n1[3]},
      {0x0123456789abcdef, 42, 0, 0x8000000000000000, n_25519[0], n_25519[1], 0, 1ull << 60}};
  // The four rows are zeros, all ones, n - 1 in the top window, and a mix of sparse limbs.
  for (int i = 0; i < 4; i++) {
    if (!tessil_test::ct_input_selected(i)) continue;
    uint64_t x[8], z[4];
    std::memcpy(x, inputs[i], sizeof x);
    // From here on x counts as secret. Results are declared public after each call, before z is
    // used again.
    tessil_test::ct_secret(x, sizeof x);
    bignum_mod_n25519(z, 8, x);
    tessil_test::ct_public(z, sizeof z);
    for (const MaddForm& f : runnable_madd_forms()) {
      // The three operands are overlapping views of the same eight limbs: x from 0, y from 4 and c
      // from 2. They are read and never written, as z is separate.
      f.fn(z, x, x + 4, x + 2);
      tessil_test::ct_public(z, sizeof z);
    }
    tessil_test::ct_public(x, sizeof x);
  }
}

}  // namespace
