#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tessil/test/guard.hpp"
#include "tessil/test/verified.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

namespace {

using namespace tessil;
using tessil_test::Limbs;

using Elem = std::array<uint64_t, 9>;
using Mul = void (*)(uint64_t*, const uint64_t*, const uint64_t*);
using Sqr = void (*)(uint64_t*, const uint64_t*);

struct Form {
  const char* name;
  Mul mul;
  Sqr sqr;
};
std::vector<Form> runnable_forms() {
  std::vector<Form> forms{{"alt", bignum_mul_p521_alt, bignum_sqr_p521_alt}};
  if (tessil_test::mulx_runnable()) forms.push_back({"mulx", bignum_mul_p521, bignum_sqr_p521});
  return forms;
}

const Limbs kP = {~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, 0x1ff};

Elem elem(const Limbs& v) {
  Elem e{};
  std::copy(v.begin(), v.end(), e.begin());
  return e;
}
Elem small(uint64_t v) {
  Elem e{};
  e[0] = v;
  return e;
}
Elem pow2(unsigned b) { return elem(tessil_test::limbs_pow2(9, b)); }
const Elem P = elem(kP);
Elem p_minus(uint64_t j) { return elem(tessil_test::limbs_sub_small(kP, j)); }
std::string hex(const Elem& e) { return tessil_test::limbs_hex(e.data(), 9); }

// Inputs below 2^521: the adversarial values with limb 8 cut to 9 bits (p, p ± j, all-ones limbs
// and the limb boundaries survive), and random ones.
std::vector<Elem> inputs(size_t count, uint32_t seed) {
  std::vector<Elem> out;
  for (Limbs v : tessil_test::adversarial_values(kP, count, seed)) {
    v[8] &= 0x1ff;
    out.push_back(elem(v));
  }
  return out;
}

// Every routine's contract: the reduced residue for add (x + y < 2p), mul, sqr and neg; for sub
// the value below 2^521 congruent to x - y, reduced when both inputs are; tolebytes' 66 bytes.
const char* kOracle = R"PY(
import sys
p = 2**521 - 1
checked = failed = 0
for line in open(sys.argv[1]):
    f = line.split()
    if not f:
        continue
    op, v = f[1], [int(a, 16) for a in f[2:]]
    z = v[0]
    if op == 'mul':
        ok = z == v[1] * v[2] % p
    elif op == 'sqr':
        ok = z == v[1] * v[1] % p
    elif op == 'add':
        ok = z == (v[1] + v[2]) % p
    elif op == 'sub':
        x, y = v[1:]
        ok = z < 2**521 and (z - (x - y)) % p == 0 and (z < p or x >= p or y >= p)
    elif op == 'neg':
        ok = z == -v[1] % p
    else:
        raise SystemExit('unknown op ' + op)
    checked += 1
    if not ok:
        failed += 1
        if failed <= 10:
            print('FAIL', line.strip())
print('checked', checked, 'failed', failed)
)PY";

TEST(VerifiedP521, EveryRoutineAgainstTheOracle) {
  const auto xs = inputs(20000, 521), ys = inputs(20000, 1521);
  std::ostringstream text;
  size_t n = 0;
  auto line = [&](const char* form, const char* op, std::initializer_list<Elem> v) {
    text << form << ' ' << op;
    for (const Elem& e : v) text << ' ' << hex(e);
    text << '\n';
    n++;
  };
  const auto forms = runnable_forms();
  for (size_t i = 0; i < xs.size(); i++) {
    for (size_t j : {i, (i * 7 + 3) % ys.size(), (i * 13 + 11) % ys.size()}) {
      const Elem& x = xs[i];
      const Elem& y = ys[j];
      Elem z{}, w{};
      for (const Form& f : forms) {
        f.mul(z.data(), x.data(), y.data());
        line(f.name, "mul", {z, x, y});
        f.sqr(w.data(), x.data());
        if (&f == &forms.front()) line(f.name, "sqr", {w, x});
        Elem z0{}, w0{};
        forms.front().mul(z0.data(), x.data(), y.data());
        forms.front().sqr(w0.data(), x.data());
        ASSERT_EQ(z, z0) << f.name << ' ' << hex(x) << ' ' << hex(y);
        ASSERT_EQ(w, w0) << f.name << ' ' << hex(x);
      }
      bignum_sub_p521(z.data(), x.data(), y.data());
      line("one", "sub", {z, x, y});
      // add takes x + y < 2p: reduce one of them when both are p (the only pair beyond).
      Elem yy = y;
      if (x == P && y == P) yy = small(0);
      bignum_add_p521(z.data(), x.data(), yy.data());
      line("one", "add", {z, x, yy});
    }
    Elem z{};
    bignum_neg_p521(z.data(), xs[i].data());
    line("one", "neg", {z, xs[i]});
  }
  tessil_test::run_oracle(kOracle, text.str(), n);
}

TEST(VerifiedP521, TheRowsOfBothParts) {
  const Elem zero{}, one = small(1);
  for (const Form& f : runnable_forms()) {
    SCOPED_TRACE(f.name);
    Elem z{};
    // mul: p·y = 0, (p - 1)^2 = 1, 2^520·2 = 1.
    for (const Elem& y : {zero, one, p_minus(1), pow2(520), P}) {
      f.mul(z.data(), P.data(), y.data());
      EXPECT_EQ(z, zero);
    }
    f.mul(z.data(), p_minus(1).data(), p_minus(1).data());
    EXPECT_EQ(z, one);
    f.mul(z.data(), pow2(520).data(), small(2).data());
    EXPECT_EQ(z, one);
    // sqr: 0, 1, p - 1, p, 2^260, 2^520.
    const std::pair<Elem, Elem> squares[] = {{zero, zero},      {one, one},
                                             {p_minus(1), one}, {P, zero},
                                             {pow2(260), pow2(520)}, {pow2(520), pow2(519)}};
    for (const auto& [x, want] : squares) {
      f.sqr(z.data(), x.data());
      EXPECT_EQ(z, want) << hex(x);
    }
  }
  Elem z{};
  // add: (p - 1) + 1 = 0, (p - 1) + (p - 1) = p - 2, p + 0 = 0.
  bignum_add_p521(z.data(), p_minus(1).data(), small(1).data());
  EXPECT_EQ(z, zero);
  bignum_add_p521(z.data(), p_minus(1).data(), p_minus(1).data());
  EXPECT_EQ(z, p_minus(2));
  bignum_add_p521(z.data(), P.data(), zero.data());
  EXPECT_EQ(z, zero);
  // neg: 0, 1, p - 1, p.
  const std::pair<Elem, Elem> negs[] = {{zero, zero}, {one, p_minus(1)}, {p_minus(1), one}, {P, zero}};
  for (const auto& [x, want] : negs) {
    bignum_neg_p521(z.data(), x.data());
    EXPECT_EQ(z, want) << hex(x);
  }
  // sub: x - x, 5 - 7, 0 - p, p - p, p - 0 (passes p through).
  const Elem x = p_minus(12345);
  bignum_sub_p521(z.data(), x.data(), x.data());
  EXPECT_EQ(z, zero);
  bignum_sub_p521(z.data(), small(5).data(), small(7).data());
  EXPECT_EQ(z, p_minus(2));
  bignum_sub_p521(z.data(), zero.data(), P.data());
  EXPECT_EQ(z, zero);
  bignum_sub_p521(z.data(), P.data(), P.data());
  EXPECT_EQ(z, zero);
  bignum_sub_p521(z.data(), P.data(), zero.data());
  EXPECT_EQ(z, P);
}

TEST(VerifiedP521, ByteConversions) {
  // tolebytes(p - 1): byte 0 = 254, bytes 1 to 64 = 255, byte 65 = 1; nothing after byte 65.
  uint8_t bytes[80];
  std::memset(bytes, 0xa5, sizeof bytes);
  bignum_tolebytes_p521(bytes, p_minus(1).data());
  EXPECT_EQ(bytes[0], 254);
  for (int i = 1; i <= 64; i++) EXPECT_EQ(bytes[i], 255) << i;
  EXPECT_EQ(bytes[65], 1);
  for (int i = 66; i < 80; i++) EXPECT_EQ(bytes[i], 0xa5) << i;
  // fromlebytes reads exactly 66 bytes: at the end of a guarded buffer, 66 × 0xff gives eight
  // all-ones limbs and 0xffff, unmasked.
  tessil_test::GuardedBuffer guarded(66);
  std::memset(guarded.data(), 0xff, 66);
  Elem z{};
  bignum_fromlebytes_p521(z.data(), guarded.data());
  for (int i = 0; i < 8; i++) EXPECT_EQ(z[i], ~0ull);
  EXPECT_EQ(z[8], 0xffffu);
  // The two are inverse below 2^521, and both work in place (the same storage exactly).
  for (const Elem& x : inputs(500, 66)) {
    uint8_t b[66];
    bignum_tolebytes_p521(b, x.data());
    Elem back{};
    bignum_fromlebytes_p521(back.data(), b);
    ASSERT_EQ(back, x);
    alignas(8) uint8_t in_place[72] = {};
    std::memcpy(in_place, x.data(), 72);
    bignum_tolebytes_p521(in_place, reinterpret_cast<const uint64_t*>(in_place));
    ASSERT_EQ(0, std::memcmp(in_place, b, 66));
    bignum_fromlebytes_p521(reinterpret_cast<uint64_t*>(in_place), in_place);
    ASSERT_EQ(0, std::memcmp(in_place, x.data(), 72));
  }
}

// The output at the address of an input gives the words of separate storage.
TEST(VerifiedP521, OutputAliasing) {
  const auto xs = inputs(300, 9), ys = inputs(300, 99);
  for (size_t i = 0; i < xs.size(); i++) {
    const Elem& x = xs[i];
    const Elem& y = ys[i];
    Elem want{}, a = x, b = y;
    for (const Form& f : runnable_forms()) {
      f.mul(want.data(), x.data(), y.data());
      a = x;
      f.mul(a.data(), a.data(), y.data());
      EXPECT_EQ(a, want);
      b = y;
      f.mul(b.data(), x.data(), b.data());
      EXPECT_EQ(b, want);
      f.sqr(want.data(), x.data());
      a = x;
      f.sqr(a.data(), a.data());
      EXPECT_EQ(a, want);
      a = x;
      f.mul(a.data(), a.data(), a.data());
      EXPECT_EQ(a, want);
    }
    bignum_sub_p521(want.data(), x.data(), y.data());
    a = x;
    bignum_sub_p521(a.data(), a.data(), y.data());
    EXPECT_EQ(a, want);
    b = y;
    bignum_sub_p521(b.data(), x.data(), b.data());
    EXPECT_EQ(b, want);
    bignum_add_p521(want.data(), x.data(), p_minus(1).data());
    a = x;
    bignum_add_p521(a.data(), a.data(), p_minus(1).data());
    EXPECT_EQ(a, want);
    bignum_neg_p521(want.data(), x.data());
    a = x;
    bignum_neg_p521(a.data(), a.data());
    EXPECT_EQ(a, want);
  }
}

// The MULX forms called directly give the portable words on a million random inputs below
// 2^521 (and on the adversarial ones).
TEST(VerifiedP521, BothFormsEqual) {
  TESSIL_REQUIRE_CPU(tessil_test::kBMI2, tessil_test::kADX);
  std::mt19937_64 rng(1000000);
  auto adversarial = inputs(2000, 5);
  for (int i = 0; i < 1000000; i++) {
    Elem x, y;
    if (i < 2000) {
      x = adversarial[i];
      y = adversarial[(i * 31 + 7) % 2000];
    } else {
      for (auto& l : x) l = rng();
      for (auto& l : y) l = rng();
      x[8] &= 0x1ff;
      y[8] &= 0x1ff;
    }
    Elem a{}, b{}, c{}, d{};
    bignum_mul_p521(a.data(), x.data(), y.data());
    bignum_mul_p521_alt(b.data(), x.data(), y.data());
    bignum_sqr_p521(c.data(), x.data());
    bignum_sqr_p521_alt(d.data(), x.data());
    ASSERT_EQ(a, b) << hex(x) << ' ' << hex(y);
    ASSERT_EQ(c, d) << hex(x);
  }
}

// The selectors, through their addresses as a method table holds them, under every capability
// mask of the matrix.
TEST(DispatchVerifiedP521, SelectorsEqualTheRoutines) {
  Mul mul = bignum_mul_p521_selector;
  Sqr sqr = bignum_sqr_p521_selector;
  for (const Elem& x : inputs(200, 77)) {
    const Elem y = p_minus(x[0] & 0xffff);
    Elem a{}, b{}, c{}, d{};
    mul(a.data(), x.data(), y.data());
    bignum_mul_p521_alt(b.data(), x.data(), y.data());
    sqr(c.data(), x.data());
    bignum_sqr_p521_alt(d.data(), x.data());
    EXPECT_EQ(a, b);
    EXPECT_EQ(c, d);
  }
}

// Secret inputs reach no branch or address (memcheck), and four input sets execute the same
// number of instructions (callgrind, tessil.callgrind.constant_time).
TEST(ConstantTimeVerifiedP521, EveryRoutine) {
  const Elem sets[4][2] = {{Elem{}, Elem{}}, {P, p_minus(1)}, {pow2(520), small(2)},
                           {elem({0x0123456789abcdef, ~0ull, 5, 0x8000000000000000, 1, 2, 3, 4, 0x155}),
                            elem({9, 8, 7, 6, 5, 4, 3, 2, 0x1})}};
  for (int s = 0; s < 4; s++) {
    if (!tessil_test::ct_input_selected(s)) continue;
    Elem x = sets[s][0], y = sets[s][1];
    tessil_test::ct_secret(x.data(), sizeof x);
    tessil_test::ct_secret(y.data(), sizeof y);
    Elem z{};
    uint8_t bytes[66];
    const Mul muls[] = {bignum_mul_p521_alt, bignum_mul_p521};
    const Sqr sqrs[] = {bignum_sqr_p521_alt, bignum_sqr_p521};
    for (int form = 0; form < (tessil_test::mulx_runnable() ? 2 : 1); form++) {
      muls[form](z.data(), x.data(), y.data());
      sqrs[form](z.data(), x.data());
    }
    bignum_add_p521(z.data(), x.data(), y.data());
    bignum_sub_p521(z.data(), x.data(), y.data());
    bignum_neg_p521(z.data(), x.data());
    bignum_tolebytes_p521(bytes, x.data());
    bignum_fromlebytes_p521(z.data(), bytes);
    tessil_test::ct_public(z.data(), sizeof z);
    tessil_test::ct_public(x.data(), sizeof x);
    tessil_test::ct_public(y.data(), sizeof y);
    EXPECT_EQ(z, sets[s][0]);
  }
}

}  // namespace
