#include <gtest/gtest.h>

#include <array>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tessil/crypto/core/ec/p256_kernels.hpp"
#include "tessil/test/cpu.hpp"
#include "tessil/test/secret.hpp"
#include "tessil/test/verified.hpp"

namespace {

using namespace tessil;
using W = std::array<uint64_t, 4>;
using tessil_test::Limbs;

const Limbs kP = {0xffffffffffffffff, 0x00000000ffffffff, 0x0000000000000000, 0xffffffff00000001};
const Limbs kN = {0xf3b9cac2fc632551, 0xbce6faada7179e84, 0xffffffffffffffff, 0xffffffff00000000};
const W kPw = {kP[0], kP[1], kP[2], kP[3]};
const W kNw = {kN[0], kN[1], kN[2], kN[3]};

std::string hex(const W& w) { return tessil_test::limbs_hex(w.data(), 4); }

// Values below the modulus: the adversarial generator's values that are, and random ones.
std::vector<W> below(const Limbs& m, size_t count, uint32_t seed) {
  std::vector<W> out;
  std::mt19937_64 rng(seed);
  auto lt = [&](const W& v) {
    for (int i = 3; i >= 0; i--) {
      if (v[i] != m[i]) return v[i] < m[i];
    }
    return false;
  };
  for (const Limbs& v : tessil_test::adversarial_values(m, count * 2, seed)) {
    const W w = {v[0], v[1], v[2], v[3]};
    if (lt(w)) out.push_back(w);
    if (out.size() == count) break;
  }
  while (out.size() < count) {
    W w = {rng(), rng(), rng(), rng() >> 1};
    if (lt(w)) out.push_back(w);
  }
  return out;
}

struct Forms {
  const char* name;
  void (*mul)(uint64_t*, const uint64_t*, const uint64_t*);
  void (*sqr)(uint64_t*, const uint64_t*);
  void (*ord_mul)(uint64_t*, const uint64_t*, const uint64_t*);
  void (*ord_sqr)(uint64_t*, const uint64_t*, uint64_t);
  void (*add)(uint64_t*, const uint64_t*, const uint64_t*);
  void (*sub_from)(uint64_t*, const uint64_t*, const uint64_t*);
  void (*sub)(uint64_t*, const uint64_t*, const uint64_t*);
  void (*dbl)(uint64_t*, const uint64_t*);
};
const Forms kQ = {"q", __ecp_nistz256_mul_montq, __ecp_nistz256_sqr_montq, ecp_nistz256_ord_mul_montq,
                  ecp_nistz256_ord_sqr_montq, __ecp_nistz256_add_toq, __ecp_nistz256_sub_fromq,
                  __ecp_nistz256_subq, __ecp_nistz256_mul_by_2q};
const Forms kX = {"x", __ecp_nistz256_mul_montx, __ecp_nistz256_sqr_montx, ecp_nistz256_ord_mul_montx,
                  ecp_nistz256_ord_sqr_montx, __ecp_nistz256_add_tox, __ecp_nistz256_sub_fromx,
                  __ecp_nistz256_subx, __ecp_nistz256_mul_by_2x};
std::vector<const Forms*> runnable() {
  std::vector<const Forms*> f{&kQ};
  if (tessil_test::cpu_has(tessil_test::kBMI2) && tessil_test::cpu_has(tessil_test::kADX)) f.push_back(&kX);
  return f;
}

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
  const auto xs = below(kP, 3000, 256), ys = below(kP, 3000, 257);
  const auto as = below(kN, 3000, 258), bs = below(kN, 3000, 259);
  std::ostringstream text;
  size_t count = 0;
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
      const uint64_t rep = i % 50 == 0 ? 64 : 1 + i % 4;
      f->ord_sqr(z.data(), as[i].data(), rep);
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
  for (const W& x : xs) {
    W z{};
    ecp_nistz256_neg(z.data(), x.data());
    line("one", "neg", {hex(z), hex(x)});
  }
  tessil_test::run_oracle(kOracle, text.str(), count);
}

TEST(P256Kernels, Rows) {
  const W zero{}, one{1, 0, 0, 0};
  const W mont_one_p = {0x0000000000000001, 0xffffffff00000000, 0xffffffffffffffff, 0x00000000fffffffe};
  // 2^256 mod n = 2^256 - n.
  const W mont_one_n = {~kNw[0] + 1, ~kNw[1], ~kNw[2], ~kNw[3]};
  W p1 = kPw, n1 = kNw;
  p1[0] -= 1;
  n1[0] -= 1;
  for (const Forms* f : runnable()) {
    SCOPED_TRACE(f->name);
    W z{};
    for (const W& x : {zero, one, p1, W{5, 6, 7, 8}}) {
      f->mul(z.data(), zero.data(), x.data());
      EXPECT_EQ(z, zero);
      f->mul(z.data(), mont_one_p.data(), x.data());
      EXPECT_EQ(z, x);
      W alias = x;
      f->mul(alias.data(), alias.data(), mont_one_p.data());
      EXPECT_EQ(alias, x);
      alias = x;
      f->sqr(alias.data(), alias.data());
      f->sqr(z.data(), x.data());
      EXPECT_EQ(alias, z);
    }
    for (const W& x : {zero, one, n1}) {
      f->ord_mul(z.data(), mont_one_n.data(), x.data());
      EXPECT_EQ(z, x);
      W once{}, twice{};
      f->ord_sqr(once.data(), x.data(), 1);
      f->ord_mul(twice.data(), x.data(), x.data());
      EXPECT_EQ(once, twice);
    }
  }
  W z{};
  ecp_nistz256_neg(z.data(), zero.data());
  EXPECT_EQ(z, zero);
  ecp_nistz256_neg(z.data(), one.data());
  EXPECT_EQ(z, p1);
  ecp_nistz256_neg(z.data(), p1.data());
  EXPECT_EQ(z, one);
}

TEST(P256Kernels, BeeuAgainstTheOracle) {
  TESSIL_REQUIRE_CPU(tessil_test::kAVX);
  std::vector<W> values = below(kN, 2000, 300);
  W n1 = kNw;
  n1[0] -= 1;
  values.push_back(W{});
  values.push_back(W{1, 0, 0, 0});
  values.push_back(n1);
  values.push_back(W{0, 1ull << 40, 0, 0});      // 104 trailing zero bits
  values.push_back(W{0, 0, 0, 1ull << 63});      // 255
  values.push_back(W{1ull << 28, 0, 0, 0});
  std::ostringstream text;
  for (const W& a : values) {
    W out = {0xaa, 0xbb, 0xcc, 0xdd};
    const int ok = beeu_mod_inverse_vartime(out.data(), a.data(), kNw.data());
    const bool zero = a == W{};
    EXPECT_EQ(ok, zero ? 0 : 1) << hex(a);
    if (zero) {
      EXPECT_EQ(out, (W{0xaa, 0xbb, 0xcc, 0xdd}));  // untouched
      out = W{};
    }
    text << "one inv " << hex(out) << ' ' << hex(a) << '\n';
  }
  tessil_test::run_oracle(kOracle, text.str(), values.size());
  W out{};
  ASSERT_EQ(beeu_mod_inverse_vartime(out.data(), W{1, 0, 0, 0}.data(), kNw.data()), 1);
  EXPECT_EQ(out, (W{1, 0, 0, 0}));
  ASSERT_EQ(beeu_mod_inverse_vartime(out.data(), n1.data(), kNw.data()), 1);
  EXPECT_EQ(out, n1);
  // No inverse modulo an odd composite: 21 and 3·7 share a factor.
  const W composite = {21 * 1000003ull, 0, 0, 0};
  out = {7, 7, 7, 7};
  EXPECT_EQ(beeu_mod_inverse_vartime(out.data(), W{21, 0, 0, 0}.data(), composite.data()), 0);
  EXPECT_EQ(out, (W{7, 7, 7, 7}));
}

// The MULX/ADX forms called directly give the base forms' words on 10^5 random inputs.
TEST(P256Kernels, XFormsEqualTheBaseForms) {
  TESSIL_REQUIRE_CPU(tessil_test::kBMI2, tessil_test::kADX);
  const auto xs = below(kP, 100000, 11), ys = below(kP, 100000, 12);
  const auto as = below(kN, 100000, 13);
  for (size_t i = 0; i < xs.size(); i++) {
    W a{}, b{};
    kQ.mul(a.data(), xs[i].data(), ys[i].data());
    kX.mul(b.data(), xs[i].data(), ys[i].data());
    ASSERT_EQ(a, b);
    kQ.sqr(a.data(), xs[i].data());
    kX.sqr(b.data(), xs[i].data());
    ASSERT_EQ(a, b);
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
  tessil_test::declassify(z.data(), sizeof z);
  tessil_test::declassify(a.data(), sizeof a);
  tessil_test::declassify(b.data(), sizeof b);
}

}  // namespace
