/*
 * Runs the P-256 field, order, point, inversion and table-selection kernels on adversarial, random
 * and boundary values and checks their results in three ways. Results and inputs are written as
 * text lines that embedded Python scripts recompute with big integers, the base and MULX/ADX (or
 * 128-bit and AVX2) forms are compared word by word, and sums of points are compared with the
 * system libcrypto. Structs of function pointers (Forms, PointForms, SelectForms) let one loop
 * drive several forms, and the runnable functions leave out those the processor cannot execute.
 * Two further tests mark operands secret and run the kernels under memcheck.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tessil/crypto/core/ec/p256_kernels.hpp"
#include "tessil/test/cpu.hpp"
#include "tessil/test/openssl.hpp"
#include "tessil/test/secret.hpp"
#include "tessil/test/verified.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

namespace tessil_test::libcrypto {
// The system libcrypto's P-256 addition and doubling (libcrypto_oracle_test.cpp), on affine
// coordinates as lower-case hexadecimal; "x,y", "inf" or "error".
std::string p256_add(const std::string& ax, const std::string& ay, const std::string& bx,
                     const std::string& by);
std::string p256_dbl(const std::string& ax, const std::string& ay);
}  // namespace tessil_test::libcrypto

namespace {

using namespace tessil;
using W = std::array<uint64_t, 4>;
using tessil_test::Limbs;

// Words are least significant first, so a comparison of size has to start at index 3.
const Limbs kP = {0xffffffffffffffff, 0x00000000ffffffff, 0x0000000000000000, 0xffffffff00000001};
const Limbs kN = {0xf3b9cac2fc632551, 0xbce6faada7179e84, 0xffffffffffffffff, 0xffffffff00000000};
// The same moduli as std::array, which can be copied, changed in one word and compared with
// EXPECT_EQ; the Limbs forms above are what below() takes.
const W kPw = {kP[0], kP[1], kP[2], kP[3]};
const W kNw = {kN[0], kN[1], kN[2], kN[3]};

// The oracles parse this text with int(a, 16), so it has to be the whole number with the most
// significant digit first, the reverse of the word order in memory.
std::string hex(const W& w) { return tessil_test::limbs_hex(w.data(), 4); }

// Values below the modulus: the adversarial generator's values that are, and random ones.
std::vector<W> below(const Limbs& m, size_t count, uint32_t seed) {
  std::vector<W> out;
  std::mt19937_64 rng(seed);
  // Strictly less, decided by the highest word that differs; equal values give false, so the
  // modulus itself is rejected. With m = p and v = {0, 0, 0, 0xffffffff00000001}, words 3 and 2
  // are equal and word 1 decides: 0 < 0xffffffff, so v is accepted.
  auto lt = [&](const W& v) {
    for (int i = 3; i >= 0; i--) {
      if (v[i] != m[i]) return v[i] < m[i];
    }
    return false;
  };
  // Asks for twice the count because values at or above m are dropped; the loop stops as soon as
  // count values have been kept.
  for (const Limbs& v : tessil_test::adversarial_values(m, count * 2, seed)) {
    const W w = {v[0], v[1], v[2], v[3]};
    if (lt(w)) out.push_back(w);
    if (out.size() == count) break;
  }
  while (out.size() < count) {
    // The shift clears bit 255, so the top word is at most 0x7fffffffffffffff, below the top word
    // of both p and n, and every draw passes lt. Without it a draw could be rejected and the loop
    // would need another one.
    W w = {rng(), rng(), rng(), rng() >> 1};
    if (lt(w)) out.push_back(w);
  }
  return out;
}

// One set of field and order kernels with the result pointer first. The same loops run over each
// set, so a kernel added here also needs an operation name in kOracle to be checked there.
struct Forms {
  const char* name;
  void (*mul)(uint64_t*, const uint64_t*, const uint64_t*);
  void (*sqr)(uint64_t*, const uint64_t*);
  void (*ord_mul)(uint64_t*, const uint64_t*, const uint64_t*);
  // The last argument is the number of successive squarings, not an operand.
  void (*ord_sqr)(uint64_t*, const uint64_t*, uint64_t);
  void (*add)(uint64_t*, const uint64_t*, const uint64_t*);
  // The two subtractions differ in direction: for arguments (z, x, y) sub_from gives x - y and sub
  // gives y - x, as the oracle's two formulas spell out.
  void (*sub_from)(uint64_t*, const uint64_t*, const uint64_t*);
  void (*sub)(uint64_t*, const uint64_t*, const uint64_t*);
  void (*dbl)(uint64_t*, const uint64_t*);
};
const Forms kQ = {"q", __ecp_nistz256_mul_montq, __ecp_nistz256_sqr_montq, ecp_nistz256_ord_mul_montq,
                  ecp_nistz256_ord_sqr_montq, __ecp_nistz256_add_toq, __ecp_nistz256_sub_fromq,
                  __ecp_nistz256_subq, __ecp_nistz256_mul_by_2q};
// Building this table only takes addresses, so it does no harm on a processor without the
// instructions; calling through it needs BMI2 and ADX.
const Forms kX = {"x", __ecp_nistz256_mul_montx, __ecp_nistz256_sqr_montx, ecp_nistz256_ord_mul_montx,
                  ecp_nistz256_ord_sqr_montx, __ecp_nistz256_add_tox, __ecp_nistz256_sub_fromx,
                  __ecp_nistz256_subx, __ecp_nistz256_mul_by_2x};
std::vector<const Forms*> runnable() {
  // The base forms are there on any processor, so the loops over this list are never empty. The x
  // forms need both features, and one of the two is not enough.
  std::vector<const Forms*> f{&kQ};
  if (tessil_test::cpu_has(tessil_test::kBMI2) && tessil_test::cpu_has(tessil_test::kADX)) f.push_back(&kX);
  return f;
}

// Each input line is form, operation, result, operands; the form name only helps to read a
// failure. A Montgomery product carries a factor 2^-256, hence Ri_p and Ri_n. The result is
// compared as printed, without reducing it first, so a kernel that returned p in place of 0 would
// be counted as failed. For inv of 0 the script expects 0, which the inversion test writes itself.
const char* kOracle = R"PY(
import sys
p = 2**256 - 2**224 + 2**192 + 2**96 - 1
n = 0xffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551
Ri_p = pow(2**256, -1, p)
Ri_n = pow(2**256, -1, n)
checked = failed = 0
for line in open(sys.argv[1]):
    f = line.split()
    if not f:
        continue
    op, v = f[1], [int(a, 16) for a in f[2:]]
    z = v[0]
    if op == 'mul': want = v[1] * v[2] * Ri_p % p
    elif op == 'sqr': want = v[1] * v[1] * Ri_p % p
    elif op == 'ord_mul': want = v[1] * v[2] * Ri_n % n
    elif op == 'ord_sqr':
        want = v[1]
        for i in range(v[2]):
            want = want * want * Ri_n % n
    elif op == 'add': want = (v[1] + v[2]) % p
    elif op == 'sub_from': want = (v[1] - v[2]) % p
    elif op == 'sub': want = (v[2] - v[1]) % p
    elif op == 'dbl': want = 2 * v[1] % p
    elif op == 'neg': want = -v[1] % p
    elif op == 'inv': want = pow(v[1], -1, n) if v[1] else 0
    else: raise SystemExit('unknown ' + op)
    checked += 1
    if z != want:
        failed += 1
        if failed <= 10: print('FAIL', line.strip())
print('checked', checked, 'failed', failed)
)PY";

TEST(P256Kernels, FieldAndOrderKernelsAgainstTheOracle) {
  // Each list has its own seed. With a shared seed the random values of xs and ys would coincide,
  // and the products would be squares and the differences zero.
  const auto xs = below(kP, 3000, 256), ys = below(kP, 3000, 257);
  const auto as = below(kN, 3000, 258), bs = below(kN, 3000, 259);
  std::ostringstream text;
  size_t count = 0;
  // Writes one oracle line and counts it; the count goes to run_oracle beside the text,
  // independent of the script's own tally.
  auto line = [&](const char* form, const char* op, std::initializer_list<std::string> v) {
    text << form << ' ' << op;
    for (const auto& s : v) text << ' ' << s;
    text << '\n';
    count++;
  };
  for (const Forms* f : runnable()) {
    for (size_t i = 0; i < xs.size(); i++) {
      W z{};
      f->mul(z.data(), xs[i].data(), ys[i].data());
      line(f->name, "mul", {hex(z), hex(xs[i]), hex(ys[i])});
      f->sqr(z.data(), xs[i].data());
      line(f->name, "sqr", {hex(z), hex(xs[i])});
      f->ord_mul(z.data(), as[i].data(), bs[i].data());
      line(f->name, "ord_mul", {hex(z), hex(as[i]), hex(bs[i])});
      // The repeat count is never zero: every fiftieth input gets 64 squarings and the others 1 to
      // 4. For i = 100 it is 64, for i = 51 it is 1 + 3 = 4.
      const uint64_t rep = i % 50 == 0 ? 64 : 1 + i % 4;
      f->ord_sqr(z.data(), as[i].data(), rep);
      // The script parses all operands as hexadecimal, so the repeat count is written that way
      // too: 64 goes out as hexadecimal 40.
      line(f->name, "ord_sqr", {hex(z), hex(as[i]), tessil_test::limbs_hex(&rep, 1)});
      f->add(z.data(), xs[i].data(), ys[i].data());
      line(f->name, "add", {hex(z), hex(xs[i]), hex(ys[i])});
      f->sub_from(z.data(), xs[i].data(), ys[i].data());
      line(f->name, "sub_from", {hex(z), hex(xs[i]), hex(ys[i])});
      f->sub(z.data(), xs[i].data(), ys[i].data());
      line(f->name, "sub", {hex(z), hex(xs[i]), hex(ys[i])});
      f->dbl(z.data(), xs[i].data());
      line(f->name, "dbl", {hex(z), hex(xs[i])});
    }
  }
  // Negation has a single entry here and no q or x pair, so it stays outside the loop over forms.
  for (const W& x : xs) {
    W z{};
    ecp_nistz256_neg(z.data(), x.data());
    line("one", "neg", {hex(z), hex(x)});
  }
  tessil_test::run_oracle(kOracle, text.str(), count);
}

TEST(P256Kernels, Rows) {
  const W zero{}, one{1, 0, 0, 0};
  // 2^256 mod p, which is 2^256 - p and the Montgomery form of 1. Since mul divides by 2^256,
  // multiplying by this value must return the other operand unchanged.
  const W mont_one_p = {0x0000000000000001, 0xffffffff00000000, 0xffffffffffffffff, 0x00000000fffffffe};
  // 2^256 mod n = 2^256 - n.
  const W mont_one_n = {~kNw[0] + 1, ~kNw[1], ~kNw[2], ~kNw[3]};
  // p - 1 and n - 1, the largest reduced inputs. Both low words are non-zero, so the decrements
  // below need no borrow from the next word.
  W p1 = kPw, n1 = kNw;
  p1[0] -= 1;
  n1[0] -= 1;
  for (const Forms* f : runnable()) {
    SCOPED_TRACE(f->name);
    W z{};
    for (const W& x : {zero, one, p1, mont_one_p, W{5, 6, 7, 8}}) {
      f->mul(z.data(), zero.data(), x.data());
      EXPECT_EQ(z, zero);
      f->mul(z.data(), mont_one_p.data(), x.data());
      EXPECT_EQ(z, x);
      // The output is also the first input here. A kernel that stored result words before it had
      // read all of its operand would fail this check though the separate-buffer call above
      // passes.
      W alias = x;
      f->mul(alias.data(), alias.data(), mont_one_p.data());
      EXPECT_EQ(alias, x);
      alias = x;
      f->sqr(alias.data(), alias.data());
      f->sqr(z.data(), x.data());
      EXPECT_EQ(alias, z);
      // The square from its cross products is the product of x with itself.
      W product{};
      f->mul(product.data(), x.data(), x.data());
      EXPECT_EQ(z, product);
    }
    for (const W& x : {zero, one, n1, mont_one_n}) {
      f->ord_mul(z.data(), mont_one_n.data(), x.data());
      EXPECT_EQ(z, x);
      W once{}, twice{};
      // A repeat count of 1 must equal one product of x with itself; the longer chains are left to
      // the oracle test.
      f->ord_sqr(once.data(), x.data(), 1);
      f->ord_mul(twice.data(), x.data(), x.data());
      EXPECT_EQ(once, twice);
    }
  }
  W z{};
  // Zero must negate to zero and not to p, which is the same residue but not reduced. The next two
  // pairs check that 1 and p - 1 map to each other.
  ecp_nistz256_neg(z.data(), zero.data());
  EXPECT_EQ(z, zero);
  ecp_nistz256_neg(z.data(), one.data());
  EXPECT_EQ(z, p1);
  ecp_nistz256_neg(z.data(), p1.data());
  EXPECT_EQ(z, one);
}

TEST(P256Kernels, BeeuAgainstTheOracle) {
  // The inversion is compiled for AVX and does not check the processor itself, so the test has to
  // do it before the first call.
  TESSIL_REQUIRE_CPU(tessil_test::kAVX);
  std::vector<W> values = below(kN, 2000, 300);
  W n1 = kNw;
  n1[0] -= 1;
  // For zero the main loop never runs and A keeps the value n, which is not 1, so the function
  // returns 0 before it writes out.
  values.push_back(W{});
  values.push_back(W{1, 0, 0, 0});
  values.push_back(n1);
  // The inversion strips at most 27 zero bits per pass, so 104 take four passes: 27 + 27 + 27 +
  // 23. The low word is zero at first, which takes the branch that avoids counting the zeros of a
  // zero word.
  values.push_back(W{0, 1ull << 40, 0, 0});      // 104 trailing zero bits
  // Bit 63 of word 3 is bit 255 of the number. Nine passes of 27 remove 243 bits and a tenth
  // removes the last 12.
  values.push_back(W{0, 0, 0, 1ull << 63});      // 255
  // One bit more than a pass can take, in a non-zero low word, so the limit of 27 comes from the
  // minimum and one bit is left for the next pass.
  values.push_back(W{1ull << 28, 0, 0, 0});
  std::ostringstream text;
  for (const W& a : values) {
    // Marker words, so that the failure case below can show that the output was not written.
    W out = {0xaa, 0xbb, 0xcc, 0xdd};
    const int ok = beeu_mod_inverse_vartime(out.data(), a.data(), kNw.data());
    const bool zero = a == W{};
    EXPECT_EQ(ok, zero ? 0 : 1) << hex(a);
    if (zero) {
      EXPECT_EQ(out, (W{0xaa, 0xbb, 0xcc, 0xdd}));  // untouched
      // The oracle expects 0 as the inverse of 0; the marker words would be counted as a failure.
      out = W{};
    }
    text << "one inv " << hex(out) << ' ' << hex(a) << '\n';
  }
  tessil_test::run_oracle(kOracle, text.str(), values.size());
  W out{};
  // Two values that are their own inverses: 1 · 1 = 1, and (n - 1)^2 = (-1)^2 = 1 modulo n. They
  // are checked without the script.
  ASSERT_EQ(beeu_mod_inverse_vartime(out.data(), W{1, 0, 0, 0}.data(), kNw.data()), 1);
  EXPECT_EQ(out, (W{1, 0, 0, 0}));
  ASSERT_EQ(beeu_mod_inverse_vartime(out.data(), n1.data(), kNw.data()), 1);
  EXPECT_EQ(out, n1);
  // No inverse modulo an odd composite: 21 and 3·7 share a factor.
  const W composite = {21 * 1000003ull, 0, 0, 0};
  out = {7, 7, 7, 7};
  // The subtraction loop ends with the greatest common divisor in A. Here that is 21 and not 1, so
  // the function returns 0 and the markers in out must survive.
  EXPECT_EQ(beeu_mod_inverse_vartime(out.data(), W{21, 0, 0, 0}.data(), composite.data()), 0);
  EXPECT_EQ(out, (W{7, 7, 7, 7}));
}

// The MULX/ADX forms called directly give the base forms' words on 10^5 random inputs.
TEST(P256Kernels, XFormsEqualTheBaseForms) {
  // The loop calls the kX pointers directly, with no choice by processor, so both features must be
  // confirmed first.
  TESSIL_REQUIRE_CPU(tessil_test::kBMI2, tessil_test::kADX);
  const auto xs = below(kP, 100000, 11), ys = below(kP, 100000, 12);
  const auto as = below(kN, 100000, 13);
  for (size_t i = 0; i < xs.size(); i++) {
    W a{}, b{};
    kQ.mul(a.data(), xs[i].data(), ys[i].data());
    kX.mul(b.data(), xs[i].data(), ys[i].data());
    // ASSERT rather than EXPECT: one wrong kernel would otherwise print up to 100000 failures.
    ASSERT_EQ(a, b);
    kQ.sqr(a.data(), xs[i].data());
    kX.sqr(b.data(), xs[i].data());
    ASSERT_EQ(a, b);
    // The second operand is the next value of the same list, wrapping to index 0 for the last i.
    // Indexing as with i relies on as having the same length as xs.
    kQ.ord_mul(a.data(), as[i].data(), as[(i + 1) % as.size()].data());
    kX.ord_mul(b.data(), as[i].data(), as[(i + 1) % as.size()].data());
    ASSERT_EQ(a, b);
    kQ.ord_sqr(a.data(), as[i].data(), 1 + i % 3);
    kX.ord_sqr(b.data(), as[i].data(), 1 + i % 3);
    ASSERT_EQ(a, b);
    kQ.add(a.data(), xs[i].data(), ys[i].data());
    kX.add(b.data(), xs[i].data(), ys[i].data());
    ASSERT_EQ(a, b);
    kQ.sub(a.data(), xs[i].data(), ys[i].data());
    kX.sub(b.data(), xs[i].data(), ys[i].data());
    ASSERT_EQ(a, b);
  }
}

// Under every capability mask: the entries' results equal the base forms'.
TEST(DispatchP256Kernels, EntriesEqualTheBaseForms) {
  const auto xs = below(kP, 300, 21), as = below(kN, 300, 22);
  // Neighbouring values serve as the two operands, so the loop stops one short of the end. The
  // names without a q or x suffix are the entries; their result must not depend on which form they
  // lead to.
  for (size_t i = 0; i + 1 < xs.size(); i++) {
    W a{}, b{};
    ecp_nistz256_mul_mont(a.data(), xs[i].data(), xs[i + 1].data());
    kQ.mul(b.data(), xs[i].data(), xs[i + 1].data());
    EXPECT_EQ(a, b);
    ecp_nistz256_sqr_mont(a.data(), xs[i].data());
    kQ.sqr(b.data(), xs[i].data());
    EXPECT_EQ(a, b);
    ecp_nistz256_ord_mul_mont(a.data(), as[i].data(), as[i + 1].data());
    kQ.ord_mul(b.data(), as[i].data(), as[i + 1].data());
    EXPECT_EQ(a, b);
    ecp_nistz256_ord_sqr_mont(a.data(), as[i].data(), 3);
    kQ.ord_sqr(b.data(), as[i].data(), 3);
    EXPECT_EQ(a, b);
  }
}

// Secret operands reach no branch or address (memcheck; the base forms, which are what
// valgrind's processor model selects).
TEST(ConstantTimeP256Kernels, FieldAndOrderKernels) {
  W a = {0x0123456789abcdef, 5, 0x8000000000000000, 0x7fffffff00000000};
  W b = {1, 2, 3, 4};
  // The marks go on after the values are written, since storing a known constant later would make
  // those bytes known to memcheck again. Both operands are below p and n, as the kernels expect.
  tessil_test::secret(a.data(), sizeof a);
  tessil_test::secret(b.data(), sizeof b);
  W z{};
  __ecp_nistz256_mul_montq(z.data(), a.data(), b.data());
  __ecp_nistz256_sqr_montq(z.data(), a.data());
  ecp_nistz256_ord_mul_montq(z.data(), a.data(), b.data());
  ecp_nistz256_ord_sqr_montq(z.data(), a.data(), 4);
  ecp_nistz256_neg(z.data(), a.data());
  __ecp_nistz256_add_toq(z.data(), a.data(), b.data());
  __ecp_nistz256_sub_fromq(z.data(), a.data(), b.data());
  __ecp_nistz256_subq(z.data(), a.data(), b.data());
  __ecp_nistz256_mul_by_2q(z.data(), a.data());
  // Only the path taken by the kernels matters here, so the overwritten results are not compared.
  // The marks are removed before the variables go out of scope.
  tessil_test::declassify(z.data(), sizeof z);
  tessil_test::declassify(a.data(), sizeof a);
  tessil_test::declassify(b.data(), sizeof b);
}

}  // namespace

namespace {

// ---- Point kernels and table selection ----

const W kMontOne = {0x0000000000000001, 0xffffffff00000000, 0xffffffffffffffff, 0x00000000fffffffe};
const W kRR = {0x0000000000000003, 0xfffffffbffffffff, 0xfffffffffffffffe, 0x00000004fffffffd};

W to_w(const uint64_t v[4]) { return {v[0], v[1], v[2], v[3]}; }
void set(uint64_t out[4], const W& w) { std::memcpy(out, w.data(), 32); }

// Needs all 64 digits, which the script's %064x supplies. Digits 0 to 15 are the most significant
// and go to w[3], digits 48 to 63 to w[0]; a string of 63 zeros and a final 1 gives {1, 0, 0, 0}.
W from_hex(const std::string& h) {
  W w{};
  for (int i = 0; i < 4; i++) w[3 - i] = std::strtoull(h.substr(16 * i, 16).c_str(), nullptr, 16);
  return w;
}

// The words of a point, for comparisons.
std::array<uint64_t, 12> words(const P256_POINT& p) {
  std::array<uint64_t, 12> w;
  // Copies sizeof p bytes into twelve words, so it depends on the point being exactly X, Y and Z
  // of four words each. Another member or padding would overrun w.
  std::memcpy(w.data(), &p, sizeof p);
  return w;
}
std::array<uint64_t, 8> words(const P256_POINT_AFFINE& p) {
  std::array<uint64_t, 8> w;
  std::memcpy(w.data(), &p, sizeof p);
  return w;
}
// The order X, Y, Z and the single spaces matter: the point oracle splits the line and takes three
// values per Jacobian point, two per affine one.
std::string hex(const P256_POINT& p) {
  return hex(to_w(p.X)) + ' ' + hex(to_w(p.Y)) + ' ' + hex(to_w(p.Z));
}
std::string hex(const P256_POINT_AFFINE& p) { return hex(to_w(p.X)) + ' ' + hex(to_w(p.Y)); }

// As with Forms, the result comes first. The second operand of add_affine has no Z, and its
// infinity is written as all zero words.
struct PointForms {
  const char* name;
  void (*dbl)(P256_POINT*, const P256_POINT*);
  void (*add)(P256_POINT*, const P256_POINT*, const P256_POINT*);
  void (*add_affine)(P256_POINT*, const P256_POINT*, const P256_POINT_AFFINE*);
};
const PointForms kPointQ = {"q", ecp_nistz256_point_doubleq, ecp_nistz256_point_addq,
                            ecp_nistz256_point_add_affineq};
const PointForms kPointX = {"x", ecp_nistz256_point_doublex, ecp_nistz256_point_addx,
                            ecp_nistz256_point_add_affinex};
std::vector<const PointForms*> runnable_points() {
  std::vector<const PointForms*> f{&kPointQ};
  if (tessil_test::cpu_has(tessil_test::kBMI2) && tessil_test::cpu_has(tessil_test::kADX)) f.push_back(&kPointX);
  return f;
}

// Random multiples of the generator from python3: the affine point in Montgomery form and the
// same point in Jacobian form with a random Z.
struct CurvePoint {
  P256_POINT_AFFINE affine;
  P256_POINT jacobian;
};
std::vector<CurvePoint> curve_points(size_t count, uint32_t seed) {
  // The multiplier k runs from 1 to n - 1, so the multiple is never infinity and its Z can be
  // inverted; l is non-zero for the same reason. The doubling uses 3(X - Z^2)(X + Z^2), which
  // holds because the curve's a is -3. m() multiplies by 2^256 modulo p to enter Montgomery form.
  // The random generator is seeded, so equal arguments give equal points.
  const char* script = R"PY(
import random, sys
p = 2**256 - 2**224 + 2**192 + 2**96 - 1
n = 0xffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551
G = (0x6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296,
     0x4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5)
def jdbl(P):
    X, Y, Z = P
    if Z == 0: return P
    M = 3 * (X - Z**2) * (X + Z**2) % p
    S = 4 * X * Y * Y % p
    X3 = (M * M - 2 * S) % p
    return (X3, (M * (S - X3) - 8 * Y**4) % p, 2 * Y * Z % p)
def jadd(P, Q):
    if P[2] == 0: return Q
    if Q[2] == 0: return P
    U1, U2 = P[0] * Q[2]**2 % p, Q[0] * P[2]**2 % p
    S1, S2 = P[1] * Q[2]**3 % p, Q[1] * P[2]**3 % p
    if U1 == U2: return jdbl(P) if S1 == S2 else (1, 1, 0)
    H, R = U2 - U1, S2 - S1
    X3 = (R * R - H**3 - 2 * U1 * H * H) % p
    return (X3, (R * (U1 * H * H - X3) - S1 * H**3) % p, H * P[2] * Q[2] % p)
def mul(k):
    R, A = (1, 1, 0), (G[0], G[1], 1)
    while k:
        if k & 1: R = jadd(R, A)
        A, k = jdbl(A), k >> 1
    zi = pow(R[2], -1, p)
    return (R[0] * zi * zi % p, R[1] * zi**3 % p)
count, seed = [int(v) for v in open(sys.argv[1]).read().split()]
rng = random.Random(seed)
m = lambda v: '%064x' % (v * 2**256 % p)
for i in range(count):
    x, y = mul(rng.randrange(1, n))
    l = rng.randrange(1, p)
    print(m(x), m(y), m(x * l * l % p), m(y * l**3 % p), m(l))
)PY";
  const std::string out = tessil_test::python_output(script, std::to_string(count) + " " + std::to_string(seed));
  std::istringstream in(out);
  std::vector<CurvePoint> points;
  std::string f[5];
  // Five fields make one point: affine x and y, then Jacobian X, Y and Z. Reading stops at the
  // first incomplete group, so a script that broke off shows up as a wrong size.
  while (in >> f[0] >> f[1] >> f[2] >> f[3] >> f[4]) {
    CurvePoint c{};
    set(c.affine.X, from_hex(f[0]));
    set(c.affine.Y, from_hex(f[1]));
    set(c.jacobian.X, from_hex(f[2]));
    set(c.jacobian.Y, from_hex(f[3]));
    set(c.jacobian.Z, from_hex(f[4]));
    points.push_back(c);
  }
  // ASSERT cannot be used in a function that returns a value, so this only records the failure.
  // The callers assert the size again before they index into the list.
  EXPECT_EQ(points.size(), count);
  return points;
}

// The same point with Z scaled by l (Montgomery form): (X·l^2, Y·l^3, Z·l).
P256_POINT rescaled(const P256_POINT& a, const W& l) {
  // The affine point is (X/Z^2, Y/Z^3), so the factors l^2 and l^3 cancel against the new Z and
  // all three coordinates change while the point does not. l must be non-zero modulo p, or the
  // result would be infinity.
  P256_POINT r = a;
  uint64_t l2[4], l3[4];
  __ecp_nistz256_sqr_montq(l2, l.data());
  __ecp_nistz256_mul_montq(l3, l2, l.data());
  __ecp_nistz256_mul_montq(r.X, a.X, l2);
  __ecp_nistz256_mul_montq(r.Y, a.Y, l3);
  __ecp_nistz256_mul_montq(r.Z, a.Z, l.data());
  return r;
}
P256_POINT negated(const P256_POINT& a) {
  P256_POINT r = a;
  // Only Y changes sign; X and Z are kept from the copy.
  ecp_nistz256_neg(r.Y, a.Y);
  return r;
}

// Checks every line: the inputs lie on the curve (or are at infinity) and the output is the
// affine sum or double. Lines: "<form> dbl out in1", "<form> add out in1 in2" (Jacobian, three
// coordinates each) and "<form> addaff out in1 in2" (in2 affine, two coordinates, all zero for
// infinity); coordinates in Montgomery form.
const char* kPointOracle = R"PY(
import sys
p = 2**256 - 2**224 + 2**192 + 2**96 - 1
b = 0x5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b
Ri = pow(2**256, -1, p)
def jac(v):
    X, Y, Z = [c * Ri % p for c in v]
    if Z == 0: return None
    zi = pow(Z, -1, p)
    return (X * zi * zi % p, Y * zi**3 % p)
def aff(v):
    if v[0] == 0 and v[1] == 0: return None
    return (v[0] * Ri % p, v[1] * Ri % p)
def on_curve(P):
    return P is None or (P[1]**2 - P[0]**3 + 3 * P[0] - b) % p == 0
def add(P, Q):
    if P is None: return Q
    if Q is None: return P
    if P[0] == Q[0]:
        if (P[1] + Q[1]) % p == 0: return None
        l = (3 * P[0] * P[0] - 3) * pow(2 * P[1], -1, p) % p
    else:
        l = (Q[1] - P[1]) * pow(Q[0] - P[0], -1, p) % p
    x = (l * l - P[0] - Q[0]) % p
    return (x, (l * (P[0] - x) - P[1]) % p)
checked = failed = 0
for line in open(sys.argv[1]):
    f = line.split()
    if not f:
        continue
    op, v = f[1], [int(a, 16) for a in f[2:]]
    out, a = jac(v[0:3]), jac(v[3:6])
    if op == 'dbl': ins, want = [a], add(a, a)
    elif op == 'add':
        c = jac(v[6:9])
        ins, want = [a, c], add(a, c)
    elif op == 'addaff':
        c = aff(v[6:8])
        ins, want = [a, c], add(a, c)
    else: raise SystemExit('unknown ' + op)
    checked += 1
    if not all(on_curve(P) for P in ins) or out != want:
        failed += 1
        if failed <= 10: print('FAIL', line.strip())
print('checked', checked, 'failed', failed)
)PY";

TEST(P256Points, KernelsAgainstAffineArithmetic) {
  const auto pts = curve_points(120, 7);
  // pts[0] is used just below, and the later loops index up to pts[10], so a short list has to end
  // the test here.
  ASSERT_EQ(pts.size(), 120u);
  const W l = {0x1234567890abcdef, 0x0fedcba987654321, 0x5555aaaa5555aaaa, 0x7777777700000001};
  P256_POINT inf{};
  // Infinity with X and Y left non-zero: Z alone decides.
  P256_POINT inf_dirty = pts[0].jacobian;
  set(inf_dirty.Z, W{});
  std::ostringstream text;
  size_t count = 0;
  auto line = [&](const char* form, const char* op, const std::string& v) {
    text << form << ' ' << op << ' ' << v << '\n';
    count++;
  };
  for (const PointForms* f : runnable_points()) {
    SCOPED_TRACE(f->name);
    for (size_t i = 0; i + 1 < pts.size(); i++) {
      const P256_POINT& a = pts[i].jacobian;
      const P256_POINT& b = pts[i + 1].jacobian;
      P256_POINT r;
      f->dbl(&r, &a);
      // The result is written before the inputs, as in the field test, and the inputs keep the
      // order of the call.
      line(f->name, "dbl", hex(r) + ' ' + hex(a));
      f->add(&r, &a, &b);
      line(f->name, "add", hex(r) + ' ' + hex(a) + ' ' + hex(b));
      f->add_affine(&r, &a, &pts[i + 1].affine);
      line(f->name, "addaff", hex(r) + ' ' + hex(a) + ' ' + hex(pts[i + 1].affine));
    }
    for (size_t i = 0; i < 10; i++) {
      const P256_POINT& a = pts[i].jacobian;
      const P256_POINT same = rescaled(a, l);  // the same point, other coordinates
      P256_POINT r, d;
      // P + P goes through the doubling.
      f->add(&r, &a, &same);
      f->dbl(&d, &a);
      // All twelve words are compared, not just the point they stand for. So the doubling must
      // have run on the first operand; doubling the rescaled one would give the same point in
      // other coordinates.
      EXPECT_EQ(words(r), words(d));
      line(f->name, "add", hex(r) + ' ' + hex(a) + ' ' + hex(same));
      f->add(&r, &a, &a);
      EXPECT_EQ(words(r), words(d));
      // P + (-P): all twelve words zero.
      const P256_POINT neg = negated(same);
      f->add(&r, &a, &neg);
      // The value-initialised inf is all zero, so X and Y must be cleared too and not only Z.
      EXPECT_EQ(words(r), words(inf));
      line(f->name, "add", hex(r) + ' ' + hex(a) + ' ' + hex(neg));
      // Infinity on either side gives the other input unchanged; both give the first.
      f->add(&r, &inf_dirty, &a);
      EXPECT_EQ(words(r), words(a));
      f->add(&r, &a, &inf_dirty);
      EXPECT_EQ(words(r), words(a));
      f->add(&r, &inf_dirty, &inf);
      EXPECT_EQ(words(r), words(inf_dirty));
      f->add(&r, &inf, &inf_dirty);
      EXPECT_EQ(words(r), words(inf));
      // The mixed addition: the all-zero affine point is infinity; a Jacobian input at infinity
      // gives (X2, Y2, Montgomery one); P + (-P) has Z = 0.
      const P256_POINT_AFFINE zero{};
      f->add_affine(&r, &a, &zero);
      EXPECT_EQ(words(r), words(a));
      line(f->name, "addaff", hex(r) + ' ' + hex(a) + ' ' + hex(zero));
      f->add_affine(&r, &inf_dirty, &pts[i].affine);
      EXPECT_EQ(to_w(r.X), to_w(pts[i].affine.X));
      EXPECT_EQ(to_w(r.Y), to_w(pts[i].affine.Y));
      // The affine input has no Z, so the kernel has to supply 1 in Montgomery form; a plain 1
      // would stand for a different point.
      EXPECT_EQ(to_w(r.Z), kMontOne);
      line(f->name, "addaff", hex(r) + ' ' + hex(inf_dirty) + ' ' + hex(pts[i].affine));
      P256_POINT_AFFINE neg_aff = pts[i].affine;
      ecp_nistz256_neg(neg_aff.Y, pts[i].affine.Y);
      f->add_affine(&r, &a, &neg_aff);
      // Only Z is checked, because it alone decides infinity; the full addition above is held to
      // twelve zero words.
      EXPECT_EQ(to_w(r.Z), W{});
      // The double of infinity is infinity.
      f->dbl(&r, &inf_dirty);
      EXPECT_EQ(to_w(r.Z), W{});
      // Outputs that are inputs.
      r = a;
      // The result overwrites the input while it is being computed, and must still equal the
      // doubling into a separate buffer.
      f->dbl(&r, &r);
      EXPECT_EQ(words(r), words(d));
      P256_POINT sum, x = a, y = pts[i + 1].jacobian;
      f->add(&sum, &a, &pts[i + 1].jacobian);
      // First the output is the first operand, then, below, the second. x is restored in between
      // because this call has replaced it with the sum.
      f->add(&x, &x, &y);
      EXPECT_EQ(words(x), words(sum));
      x = a;
      f->add(&y, &x, &y);
      EXPECT_EQ(words(y), words(sum));
      f->add_affine(&sum, &a, &pts[i + 1].affine);
      x = a;
      f->add_affine(&x, &x, &pts[i + 1].affine);
      EXPECT_EQ(words(x), words(sum));
    }
  }
  tessil_test::run_oracle(kPointOracle, text.str(), count);
}

// Affine coordinates of a finite point as lower-case hexadecimal without leading zeros.
std::string affine_text(const P256_POINT& a) {
  // Infinity has no affine coordinates, so it is written as the word that the libcrypto functions
  // use. Without this exit the code below would try to invert zero.
  if (to_w(a.Z) == W{}) return "inf";
  uint64_t zi[4], zi2[4], zi3[4], x[4], y[4];
  const uint64_t one[4] = {1, 0, 0, 0};
  // The inverse is taken and returned in Montgomery form, so its square and cube can go straight
  // into the Montgomery products with X and Y.
  bignum_montinv_p256(zi, a.Z);
  __ecp_nistz256_sqr_montq(zi2, zi);
  __ecp_nistz256_mul_montq(zi3, zi2, zi);
  __ecp_nistz256_mul_montq(x, a.X, zi2);
  __ecp_nistz256_mul_montq(y, a.Y, zi3);
  // Multiplying by a plain 1 only divides by 2^256, which takes x out of Montgomery form; the next
  // line does the same for y.
  __ecp_nistz256_mul_montq(x, x, one);
  __ecp_nistz256_mul_montq(y, y, one);
  // Keeps at least one digit. "000a3" loses three characters and becomes "a3"; in an all-zero
  // string nothing is found, the minimum picks size - 1, and "0" remains.
  auto trim = [](std::string s) { return s.erase(0, std::min(s.find_first_not_of('0'), s.size() - 1)); };
  return trim(hex(to_w(x))) + "," + trim(hex(to_w(y)));
}

TEST(P256Points, AgainstTheSystemLibcrypto) {
  const auto pts = curve_points(24, 8);
  ASSERT_EQ(pts.size(), 24u);
  // Splits at the comma, which "inf" lacks; that is fine for these inputs, which are finite
  // multiples of the generator.
  auto coords = [](const P256_POINT& p) {
    const std::string t = affine_text(p);
    return std::make_pair(t.substr(0, t.find(',')), t.substr(t.find(',') + 1));
  };
  for (const PointForms* f : runnable_points()) {
    SCOPED_TRACE(f->name);
    for (size_t i = 0; i + 1 < pts.size(); i++) {
      const auto [ax, ay] = coords(pts[i].jacobian);
      const auto [bx, by] = coords(pts[i + 1].jacobian);
      P256_POINT r;
      f->dbl(&r, &pts[i].jacobian);
      EXPECT_EQ(affine_text(r), tessil_test::libcrypto::p256_dbl(ax, ay));
      f->add(&r, &pts[i].jacobian, &pts[i + 1].jacobian);
      EXPECT_EQ(affine_text(r), tessil_test::libcrypto::p256_add(ax, ay, bx, by));
      f->add_affine(&r, &pts[i].jacobian, &pts[i + 1].affine);
      // The affine operand is the same point as the Jacobian one of the full addition, so both
      // additions share one expected sum.
      EXPECT_EQ(affine_text(r), tessil_test::libcrypto::p256_add(ax, ay, bx, by));
    }
  }
}

// Field values below p as coordinates (points or not: the forms compute the same formulas).
P256_POINT random_point(std::mt19937_64& rng) {
  P256_POINT p{};
  for (uint64_t* c : {p.X, p.Y, p.Z}) {
    // Clearing the top bit keeps the value below 2^255 and so below p, without a comparison or a
    // second draw.
    const W w = {rng(), rng(), rng(), rng() >> 1};
    set(c, w);
  }
  return p;
}

P256_POINT_AFFINE affine_part(const P256_POINT& b) {
  P256_POINT_AFFINE c;
  // Takes X and Y as they stand and drops Z. This is no conversion: the result is in general
  // another point, which is enough where two forms are compared on equal words.
  std::memcpy(c.X, b.X, sizeof c.X);
  std::memcpy(c.Y, b.Y, sizeof c.Y);
  return c;
}

// `count` random inputs through both sets of point kernels give the same words.
void expect_same_points(const PointForms& f, const PointForms& g, int count, uint32_t seed) {
  std::mt19937_64 rng(seed);
  for (int i = 0; i < count; i++) {
    const P256_POINT a = random_point(rng), b = random_point(rng);
    const P256_POINT_AFFINE c = affine_part(b);
    P256_POINT u, v;
    f.dbl(&u, &a);
    g.dbl(&v, &a);
    // A failed ASSERT leaves only this helper; the test that called it carries on with its next
    // statement. The output names the second set and the index, from which the seed reproduces the
    // input.
    ASSERT_EQ(words(u), words(v)) << g.name << ' ' << i;
    f.add(&u, &a, &b);
    g.add(&v, &a, &b);
    ASSERT_EQ(words(u), words(v)) << g.name << ' ' << i;
    f.add_affine(&u, &a, &c);
    g.add_affine(&v, &a, &c);
    ASSERT_EQ(words(u), words(v)) << g.name << ' ' << i;
  }
}

// The MULX/ADX point kernels called directly give the base forms' words on 10^5 inputs.
TEST(P256Points, XFormsEqualTheBaseForms) {
  TESSIL_REQUIRE_CPU(tessil_test::kBMI2, tessil_test::kADX);
  expect_same_points(kPointQ, kPointX, 100000, 31);
}

// Selection tables on the alignment the AVX2 form needs.
template <class T, size_t N>
struct alignas(64) Table {
  // The alignment is part of the type, so make_unique allocates these tables on a 64-byte
  // boundary; a plain array from the heap would not promise that.
  T entries[N];
};
template <class T, size_t N>
void fill(Table<T, N>& t, std::mt19937_64& rng) {
  auto* w = reinterpret_cast<uint64_t*>(t.entries);
  // Fills by words: 16 points of 96 bytes are 192 words, 64 affine points of 64 bytes are 512. The
  // entries need not be points, as selection only copies them.
  for (size_t i = 0; i < sizeof t.entries / 8; i++) w[i] = rng();
}

// w5 selects from 16 Jacobian points and w7 from 64 affine ones. The index counts from 1, and 0
// selects no entry and gives all zero words.
struct SelectForms {
  const char* name;
  void (*w5)(P256_POINT*, const P256_POINT*, int);
  void (*w7)(P256_POINT_AFFINE*, const P256_POINT_AFFINE*, int);
};
const SelectForms kSelect128 = {"128", ecp_nistz256_select_w5_128, ecp_nistz256_select_w7_128};
const SelectForms kSelectAvx2 = {"avx2", ecp_nistz256_avx2_select_w5, ecp_nistz256_avx2_select_w7};

TEST(P256Select, EveryIndex) {
  std::mt19937_64 rng(41);
  auto t5 = std::make_unique<Table<P256_POINT, 16>>();
  auto t7 = std::make_unique<Table<P256_POINT_AFFINE, 64>>();
  fill(*t5, rng);
  fill(*t7, rng);
  std::vector<const SelectForms*> forms{&kSelect128};
  if (tessil_test::cpu_has(tessil_test::kAVX2)) forms.push_back(&kSelectAvx2);
  for (const SelectForms* f : forms) {
    SCOPED_TRACE(f->name);
    for (int index = 0; index <= 16; index++) {
      P256_POINT v;
      // The fill pattern makes index 0 meaningful: the kernel has to write zeros, and one that
      // simply left the output alone would be caught.
      std::memset(&v, 0x5a, sizeof v);
      f->w5(&v, t5->entries, index);
      EXPECT_EQ(words(v), words(index == 0 ? P256_POINT{} : t5->entries[index - 1])) << index;
    }
    for (int index = 0; index <= 64; index++) {
      P256_POINT_AFFINE v;
      std::memset(&v, 0x5a, sizeof v);
      f->w7(&v, t7->entries, index);
      EXPECT_EQ(words(v), words(index == 0 ? P256_POINT_AFFINE{} : t7->entries[index - 1])) << index;
    }
    // The output needs no alignment.
    alignas(64) uint8_t buf[sizeof(P256_POINT) + 8];
    // buf lies on a 64-byte boundary, so buf + 8 is aligned for words but not for 16- or 32-byte
    // vectors. The last index is used, whose entry is at position 15, and below 63.
    f->w5(reinterpret_cast<P256_POINT*>(buf + 8), t5->entries, 16);
    EXPECT_EQ(std::memcmp(buf + 8, &t5->entries[15], sizeof(P256_POINT)), 0);
    f->w7(reinterpret_cast<P256_POINT_AFFINE*>(buf + 8), t7->entries, 64);
    EXPECT_EQ(std::memcmp(buf + 8, &t7->entries[63], sizeof(P256_POINT_AFFINE)), 0);
  }
}

// The AVX2 selections called directly give the 128-bit forms' words on 10^5 inputs.
TEST(P256Select, Avx2EqualsThe128BitForm) {
  TESSIL_REQUIRE_CPU(tessil_test::kAVX2);
  std::mt19937_64 rng(43);
  auto t5 = std::make_unique<Table<P256_POINT, 16>>();
  auto t7 = std::make_unique<Table<P256_POINT_AFFINE, 64>>();
  for (int i = 0; i < 100000; i++) {
    // New table contents every 1000 rounds give 100 different tables without paying for a refill
    // in each round.
    if (i % 1000 == 0) {
      fill(*t5, rng);
      fill(*t7, rng);
    }
    // The remainders include both ends: 0 to 16 for the table of 16 entries and 0 to 64 for the
    // table of 64.
    const int i5 = static_cast<int>(rng() % 17), i7 = static_cast<int>(rng() % 65);
    P256_POINT a, b;
    ecp_nistz256_select_w5_128(&a, t5->entries, i5);
    ecp_nistz256_avx2_select_w5(&b, t5->entries, i5);
    ASSERT_EQ(words(a), words(b)) << i5;
    P256_POINT_AFFINE c, d;
    ecp_nistz256_select_w7_128(&c, t7->entries, i7);
    ecp_nistz256_avx2_select_w7(&d, t7->entries, i7);
    ASSERT_EQ(words(c), words(d)) << i7;
  }
}

// Under every capability mask: the point and selection entries give the base forms' words, and
// the masks without BMI2 and ADX both leave the base forms.
TEST(DispatchP256Kernels, PointAndSelectionEntriesEqualTheBaseForms) {
  // An unset variable is turned into an empty name, since a std::string must not be built from a
  // null pointer.
  const char* mask = std::getenv("TESSIL_TEST_MASK");
  const std::string name = mask == nullptr ? "" : mask;
  for (const char* without : {"no_bmi2_adx", "bmi2_only", "adx_only", "no_avx2_bmi", "all_zero"}) {
    if (name == without) {
      EXPECT_FALSE(ecp_nistz256_uses_x()) << name;
    }
  }
  // With no mask the choice must follow the processor exactly. For a mask that is neither empty
  // nor in the list above, only the word comparisons below apply.
  if (name.empty()) {
    EXPECT_EQ(ecp_nistz256_uses_x(),
              tessil_test::cpu_has(tessil_test::kBMI2) && tessil_test::cpu_has(tessil_test::kADX));
  }
  // The entries are put into a PointForms of their own, so the helper that compares q with x also
  // compares q with whatever the entries lead to.
  const PointForms entries = {"entries", ecp_nistz256_point_double, ecp_nistz256_point_add,
                              ecp_nistz256_point_add_affine};
  expect_same_points(kPointQ, entries, 300, 51);
  std::mt19937_64 rng(52);
  auto t5 = std::make_unique<Table<P256_POINT, 16>>();
  auto t7 = std::make_unique<Table<P256_POINT_AFFINE, 64>>();
  fill(*t5, rng);
  fill(*t7, rng);
  for (int index = 0; index <= 64; index++) {
    P256_POINT a, b;
    // One loop serves both tables: index runs over all 65 values for w7, while the remainder goes
    // through 0 to 16 several times for w5.
    ecp_nistz256_select_w5_128(&a, t5->entries, index % 17);
    ecp_nistz256_select_w5(&b, t5->entries, index % 17);
    EXPECT_EQ(words(a), words(b));
    P256_POINT_AFFINE c, d;
    ecp_nistz256_select_w7_128(&c, t7->entries, index);
    ecp_nistz256_select_w7(&d, t7->entries, index);
    EXPECT_EQ(words(c), words(d));
  }
}

// Secret points and indices reach no branch or address (memcheck): the base point kernels, but
// for the full addition's one exceptional branch (suppressed), and both selection forms.
TEST(ConstantTimeP256Kernels, PointKernelsAndSelection) {
  std::mt19937_64 rng(61);
  P256_POINT a = random_point(rng), b = random_point(rng);
  P256_POINT_AFFINE c = affine_part(b);
  // Marked only after all three values exist, because c is copied from b and the random words must
  // be in place first.
  tessil_test::secret(&a, sizeof a);
  tessil_test::secret(&b, sizeof b);
  tessil_test::secret(&c, sizeof c);
  P256_POINT r;
  ecp_nistz256_point_doubleq(&r, &a);
  ecp_nistz256_point_add_affineq(&r, &a, &c);
  ecp_nistz256_point_addq(&r, &a, &b);
  // r holds the last of the three results and is never compared; this part is about the path
  // through the kernels.
  tessil_test::declassify(&r, sizeof r);
  auto t5 = std::make_unique<Table<P256_POINT, 16>>();
  auto t7 = std::make_unique<Table<P256_POINT_AFFINE, 64>>();
  fill(*t5, rng);
  fill(*t7, rng);
  // The table contents are marked as well as the index, but not the pointers, which are public
  // addresses.
  tessil_test::secret(t5.get(), sizeof *t5);
  tessil_test::secret(t7.get(), sizeof *t7);
  std::vector<const SelectForms*> forms{&kSelect128};
  if (tessil_test::cpu_has(tessil_test::kAVX2)) forms.push_back(&kSelectAvx2);
  for (const SelectForms* f : forms) {
    // The lowest, a middle and the highest index: 0, 5 and 16 for w5 and, times 4, 0, 20 and 64
    // for w7.
    for (int index : {0, 5, 16}) {
      // A copy is marked, so that the loop's own variable stays known and only the kernels handle
      // a secret value.
      int secret_index = index;
      tessil_test::secret(&secret_index, sizeof secret_index);
      P256_POINT v;
      f->w5(&v, t5->entries, secret_index);
      tessil_test::declassify(&v, sizeof v);
      P256_POINT_AFFINE w;
      f->w7(&w, t7->entries, secret_index * 4);
      tessil_test::declassify(&w, sizeof w);
    }
  }
  tessil_test::declassify(t5.get(), sizeof *t5);
  tessil_test::declassify(t7.get(), sizeof *t7);
  tessil_test::declassify(&a, sizeof a);
  tessil_test::declassify(&b, sizeof b);
  tessil_test::declassify(&c, sizeof c);
}

}  // namespace
