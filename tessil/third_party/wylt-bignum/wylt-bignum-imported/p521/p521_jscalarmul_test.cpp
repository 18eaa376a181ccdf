/*
 * Checks the P-521 point doubling, addition and scalar multiplication, in the portable and MULX
 * forms, against Python models, Wycheproof vectors, OpenSSL keys, fixed rows and each other.
 * Python scripts built on a shared prelude print points as hex, from_hex turns them into
 * little-endian limbs, and each form that the CPU can run gets the same input. Jacobian results
 * are brought to affine form through bignum_inv_p521 before they meet an affine reference;
 * elsewhere limbs are compared directly, which works because the routines return reduced
 * coordinates. The last tests look at the wiped working area and at constant-time behaviour.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tessil/test/peer.hpp"
#include "tessil/test/verified.hpp"
#include "tessil/test/wycheproof.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p521/p521_internal.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p521/p521_steps.hpp"
// The implementation header needs both macros set before it is included. Including it here gives
// this unit its own copy of the portable operations, which lets a test instantiate jscalarmul with
// a hook that the exported functions do not accept. The attribute is empty because the portable
// form needs no special instruction set.
#define TESSIL_P521_STEPS p521_alt
#define TESSIL_P521_ATTR
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p521/p521_jacobian_impl.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

namespace {

using namespace tessil;

using Fe = std::array<uint64_t, 9>;
using Point = std::array<uint64_t, 27>;
using Dbl = void (*)(uint64_t*, const uint64_t*);
using Add = void (*)(uint64_t*, const uint64_t*, const uint64_t*);
using Smul = void (*)(uint64_t*, const uint64_t*, const uint64_t*);

// One implementation of the three point operations. Both forms share these signatures, so a test
// body can loop over them without knowing which one it is calling.
struct Form {
  const char* name;
  Dbl dbl;
  Add add;
  Smul smul;
};
// The portable form is always first. The MULX entry is added only where the CPU supports it, since
// executing its BMI2 and ADX instructions elsewhere would fault.
std::vector<Form> runnable_forms() {
  std::vector<Form> forms{{"alt", p521_jdouble_alt, p521_jadd_alt, p521_jscalarmul_alt}};
  if (tessil_test::mulx_runnable()) forms.push_back({"mulx", p521_jdouble, p521_jadd, p521_jscalarmul});
  return forms;
}

// Reads up to 16 digits at a time from the end of the string, so limb 0 gets the lowest digits.
// "abcdef0123456789abcdef" has 22 digits: the first pass takes digits 6 to 21 for limb 0
// (0x0123456789abcdef), the second the six left over for limb 1 (0xabcdef). Short or empty input
// leaves the upper limbs zero; digits beyond 16·N at the front are ignored.
template <size_t N>
std::array<uint64_t, N> from_hex(const std::string& hex) {
  std::array<uint64_t, N> v{};
  size_t limb = 0;
  for (size_t end = hex.size(); end > 0 && limb < N; limb++) {
    const size_t start = end >= 16 ? end - 16 : 0;
    v[limb] = std::stoull(hex.substr(start, end - start), nullptr, 16);
    end = start;
  }
  return v;
}
// Callers count on the full width of 16 digits per limb: 144 for a field element and 432 for a
// point, the same width as hpt prints in the prelude.
template <size_t N>
std::string hex(const std::array<uint64_t, N>& v) {
  return tessil_test::limbs_hex(v.data(), N);
}

// p = 2^521 - 1: eight full limbs cover bits 0 to 511 and 0x1ff the remaining nine.
const Fe kP = {~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, 0x1ff};
Fe fe(uint64_t v) {
  Fe f{};
  f[0] = v;
  return f;
}
// No borrow can leave limb 0, because it is all ones and j is at most that.
Fe p_minus(uint64_t j) {
  Fe f = kP;
  f[0] -= j;
  return f;
}
// X starts at limb 0, Y at 9 and Z at 18. Nine limbs are 576 bits, which is why the prelude shifts
// by 576 and 1152.
Point point(const Fe& x, const Fe& y, const Fe& z) {
  Point pt{};
  std::copy(x.begin(), x.end(), pt.begin());
  std::copy(y.begin(), y.end(), pt.begin() + 9);
  std::copy(z.begin(), z.end(), pt.begin() + 18);
  return pt;
}

// The python3 prelude: the curve from python3-cryptography, points as hex of X | Y << 576 |
// Z << 1152, the affine law, and the doubling's sixteen steps word for word.
const char* kPrelude = R"PY(
import sys, random
from cryptography.hazmat.primitives.asymmetric import ec
p = 2**521 - 1
n = 0x01fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffa51868783bf2f966b7fcc0148f709a5d03bb5c9b8899c47aebb6fb71e91386409
W = 2**576
def pub(k):
    k %= n
    if k == 0:
        return None
    q = ec.derive_private_key(k, ec.SECP521R1()).public_key().public_numbers()
    return (q.x, q.y)
G = pub(1)
def hpt(X, Y, Z):
    return '%0432x' % (X | Y << 576 | Z << 1152)
def splitpt(h):
    v = int(h, 16)
    return v % W, (v >> 576) % W, v >> 1152
def affine(X, Y, Z):
    if Z % p == 0:
        return None
    zi = pow(Z, -1, p)
    return (X * zi * zi % p, Y * zi ** 3 % p)
def aff_add(P, Q):
    if P is None:
        return Q
    if Q is None:
        return P
    if P[0] == Q[0]:
        if (P[1] + Q[1]) % p == 0:
            return None
        l = (3 * P[0] * P[0] - 3) * pow(2 * P[1], -1, p) % p
    else:
        l = (Q[1] - P[1]) * pow(Q[0] - P[0], -1, p) % p
    x = (l * l - P[0] - Q[0]) % p
    return (x, (l * (P[0] - x) - P[1]) % p)
M521 = 2**521 - 1
def f_add(x, y):
    s = x + y + 1
    return s - 2**521 if s >> 521 else s - 1
def f_sub(x, y):
    d = (x - y) % 2**576
    b = 1 if x < y else 0
    return ((d - b) % 2**576) & M521
def f_mul(x, y):
    return x * y % p
def f_weak(x, y):
    P = x * y
    return (P & M521) + (P >> 521)
def f_cmsub(c, a, k, b):
    T = c * a + k * (M521 ^ b)
    h, l = T >> 521, T & M521
    cc = 1 if l + h + 1 >= 2**521 else 0
    return (l + h + cc) & M521
stats = {'weak_ge_p': 0, 'sum_ge_p': 0}
def dbl_model(X1, Y1, Z1):
    zz = f_mul(Z1, Z1); yy = f_mul(Y1, Y1)
    if X1 + zz >= p or Y1 + Z1 >= p:
        stats['sum_ge_p'] += 1
    xpzz = f_add(X1, zz); xmzz = f_sub(X1, zz); m = f_mul(xmzz, xpzz); ypz = f_add(Y1, Z1)
    mm = f_mul(m, m); xyy = f_weak(yy, X1); ypzsq = f_mul(ypz, ypz)
    d = f_cmsub(12, xyy, 9, mm); t = f_sub(ypzsq, zz); yyyy = f_mul(yy, yy)
    Z3 = f_sub(t, yy); dm = f_weak(m, d)
    if xyy >= p or dm >= p:
        stats['weak_ge_p'] += 1
    X3 = f_cmsub(4, xyy, 1, d); Y3 = f_cmsub(3, dm, 8, yyyy)
    return X3, Y3, Z3
)PY";

// Doubling: the python3 word-for-word model of the sixteen steps and the affine doubling with
// slope (3x^2 - 3)/(2y), on and off the curve, for random coordinates (some equal to p); both
// forms, in place.
TEST(VerifiedP521Double, AgainstTheStepModelAndAffineDoubling) {
  // The fixed seed makes every run use the same inputs, so a reported failure can be repeated.
  std::mt19937_64 rng(5212);
  std::ostringstream lines;
  std::vector<Point> inputs;
  for (int i = 0; i < 3000; i++) {
    Fe c[3];
    for (auto& f : c) {
      for (auto& l : f) l = rng();
      // Coordinates must stay below 2^521, the range jdouble accepts; p itself is still allowed
      // and stands for 0.
      f[8] &= 0x1ff;
      if (rng() % 16 == 0) f = kP;
      // Applied after the choice of p, so it wins when both hit. Values 0, 1 and 2 bring in points
      // at infinity and points with Y = 0, which random limbs would practically never give.
      if (rng() % 32 == 0) f = fe(rng() % 3);
    }
    inputs.push_back(point(c[0], c[1], c[2]));
  }
  const auto forms = runnable_forms();
  size_t n = 0;
  for (const Point& in : inputs) {
    for (const Form& f : forms) {
      Point out{}, in_place = in;
      f.dbl(out.data(), in.data());
      // Doubling over its own input must give the same limbs; jscalarmul depends on this when it
      // doubles its accumulator in place.
      f.dbl(in_place.data(), in_place.data());
      ASSERT_EQ(in_place, out) << f.name;
      // One line per input and form, so n ends at 3000 or, with MULX, 6000.
      lines << hex(in) << ' ' << hex(out) << '\n';
      n++;
    }
  }
  // The step model is compared first and must match exactly, with each coordinate below p. The
  // affine check follows only where Z and Y are non-zero mod p, since the slope divides by 2y. It
  // holds off the curve too, because the doubling formula never uses b. The weak_ge_p and sum_ge_p
  // counts show how often the inputs reached unreduced weak products and sums of at least p.
  tessil_test::run_oracle(std::string(kPrelude) + R"PY(
checked = failed = 0
for line in open(sys.argv[1]):
    a, b = line.split()
    X1, Y1, Z1 = splitpt(a)
    got = splitpt(b)
    ok = got == dbl_model(X1, Y1, Z1) and all(c < p for c in got)
    x1 = affine(X1, Y1, Z1)
    if ok and x1 is not None and x1[1] != 0 and Y1 % p != 0:
        x, y = x1
        l = (3 * x * x - 3) * pow(2 * y, -1, p) % p
        x3 = (l * l - 2 * x) % p
        ok = affine(*got) == (x3, (l * (x - x3) - y) % p)
    checked += 1
    if not ok:
        failed += 1
        if failed <= 5:
            print('FAIL', line.strip())
print('weak_ge_p', stats['weak_ge_p'], 'sum_ge_p', stats['sum_ge_p'])
print('checked', checked, 'failed', failed)
)PY",
                          lines.str(), n);
}

TEST(VerifiedP521Double, Rows) {
  const Fe zero{}, one = fe(1);
  const std::string g = tessil_test::python_output(std::string(kPrelude) + R"PY(
print(hpt(G[0], G[1], 1))
x2, y2 = aff_add(G, G)
print(hpt(x2, y2, 1))
)PY",
                                                   "");
  // The script prints G and then 2G, both with Z = 1, and extraction splits them at the newline.
  std::istringstream gs(g);
  std::string gh, g2h;
  gs >> gh >> g2h;
  const Point base = from_hex<27>(gh), two = from_hex<27>(g2h);
  for (const Form& f : runnable_forms()) {
    SCOPED_TRACE(f.name);
    Point out{};
    f.dbl(out.data(), point(zero, zero, zero).data());
    EXPECT_EQ(out, point(zero, zero, zero));
    f.dbl(out.data(), point(kP, kP, kP).data());
    EXPECT_EQ(out, point(zero, zero, zero));
    // With Z = 0: m = 1, xyy = 1, d = 12 - 9 = 3, so X3 = 4 - 3 = 1, Y3 = 3·3 - 8 = 1 and Z3 = 0.
    f.dbl(out.data(), point(one, one, zero).data());
    EXPECT_EQ(out, point(one, one, zero));
    // With Z = 1: m = 1 - 1 = 0, xyy = 1, d = 12, so X3 = 4 - 12 = -8, Y3 = 0 - 8 = -8 and Z3 = 2.
    f.dbl(out.data(), point(one, one, one).data());
    EXPECT_EQ(out, point(p_minus(8), p_minus(8), fe(2)));
    const Fe x = from_hex<9>("1234567890abcdef"), y = p_minus(77);
    Point with_p{}, with_zero{};
    f.dbl(with_p.data(), point(x, y, kP).data());
    f.dbl(with_zero.data(), point(x, y, zero).data());
    EXPECT_EQ(with_p, with_zero);
    // 2G: the affine form of the doubled base point.
    f.dbl(out.data(), base.data());
    // Affine form is x = X/Z^2 and y = Y/Z^3. zi2 first holds Z^-2 and is then overwritten with
    // Z^-3, so ax has to be computed before that second product.
    Fe z{}, zi{}, zi2{}, ax{}, ay{};
    std::copy(out.begin() + 18, out.end(), z.begin());
    bignum_inv_p521(zi.data(), z.data());
    bignum_sqr_p521_alt(zi2.data(), zi.data());
    bignum_mul_p521_alt(ax.data(), out.data(), zi2.data());
    bignum_mul_p521_alt(zi2.data(), zi2.data(), zi.data());
    bignum_mul_p521_alt(ay.data(), out.data() + 9, zi2.data());
    EXPECT_EQ(point(ax, ay, one), two);
  }
}

// The private addition: the affine law on curve points with random Z, and its rows.
TEST(VerifiedP521Add, AgainstAffineAdditionAndRows) {
  // Scaling by a random lam to (x·lam^2, y·lam^3, lam) keeps the affine point but gives Z values
  // other than 1, so the products with Z1 and Z2 really matter. The expected sum is printed with Z
  // = 1.
  const std::string out = tessil_test::python_output(std::string(kPrelude) + R"PY(
rnd = random.Random(521)
def jac(P, lam):
    return (P[0] * lam * lam % p, P[1] * lam ** 3 % p, lam)
for i in range(200):
    a, b = pub(rnd.randrange(1, n)), pub(rnd.randrange(1, n))
    A, B = jac(a, rnd.randrange(1, p)), jac(b, rnd.randrange(1, p))
    s = aff_add(a, b)
    print(hpt(*A), hpt(*B), hpt(s[0], s[1], 1))
)PY",
                                                     "");
  std::istringstream in(out);
  std::string a, b, s;
  int n = 0;
  const Fe zero{};
  while (in >> a >> b >> s) {
    const Point pa = from_hex<27>(a), pb = from_hex<27>(b), want = from_hex<27>(s);
    for (const Form& f : runnable_forms()) {
      Point r{};
      f.add(r.data(), pa.data(), pb.data());
      Fe z{}, zi{}, zi2{}, ax{}, ay{};
      std::copy(r.begin() + 18, r.end(), z.begin());
      bignum_inv_p521(zi.data(), z.data());
      bignum_sqr_p521_alt(zi2.data(), zi.data());
      bignum_mul_p521_alt(ax.data(), r.data(), zi2.data());
      bignum_mul_p521_alt(zi2.data(), zi2.data(), zi.data());
      bignum_mul_p521_alt(ay.data(), r.data() + 9, zi2.data());
      ASSERT_EQ(point(ax, ay, fe(1)), want) << f.name;
      // Z = 0 on one side returns the other point bit for bit; on both sides (0, 0, 0); the
      // output may be either input.
      Point inf = pa;
      // X and Y keep their values from pa, which shows that Z alone marks infinity.
      std::fill(inf.begin() + 18, inf.end(), 0);
      // The masks copy the other operand unchanged, so the Jacobian limbs themselves must match,
      // not just the affine point.
      f.add(r.data(), inf.data(), pb.data());
      EXPECT_EQ(r, pb);
      f.add(r.data(), pb.data(), inf.data());
      EXPECT_EQ(r, pb);
      f.add(r.data(), inf.data(), inf.data());
      EXPECT_EQ(r, point(zero, zero, zero));
      // Equal points make h and r both 0, and every output coordinate is then built from zeros. A
      // caller that needs P + P has to use the doubling.
      f.add(r.data(), pa.data(), pa.data());  // no doubling case
      EXPECT_EQ(r, point(zero, zero, zero));
      // Opposite points share x but not y, so h = 0 while r is non-zero. Z3 = h·Z1·Z2 is then 0,
      // but X3 and Y3 are not, so only Z is compared.
      Point neg = pa, alias = pa;
      bignum_neg_p521(neg.data() + 9, pa.data() + 9);
      f.add(r.data(), pa.data(), neg.data());
      EXPECT_EQ(Fe(), (Fe{r[18], r[19], r[20], r[21], r[22], r[23], r[24], r[25], r[26]}));
      f.add(alias.data(), alias.data(), pb.data());
      Point sep{};
      f.add(sep.data(), pa.data(), pb.data());
      EXPECT_EQ(alias, sep);
    }
    n++;
  }
  // Guards against a script that printed too little, in which case the loop would pass without
  // testing anything.
  EXPECT_EQ(n, 200);
}

// Scalar multiplication against python3-cryptography: for P = j·G with random Z and any k,
// k·P = (k·j mod n)·G; coordinates reduced, infinity with Z = 0.
TEST(VerifiedP521ScalarMul, AgainstPythonCryptography) {
  // Every third scalar is drawn from the full nine-limb range and so is usually above n; the
  // others are below n. The reference reduces k·j mod n and prints '-' for infinity.
  const std::string out = tessil_test::python_output(std::string(kPrelude) + R"PY(
rnd = random.Random(1000)
for i in range(1000):
    j = rnd.randrange(1, n)
    P = pub(j)
    lam = rnd.randrange(1, p)
    k = rnd.randrange(0, 2**576) if i % 3 == 0 else rnd.randrange(0, n)
    Q = pub(k * j)
    q = '-' if Q is None else hpt(Q[0], Q[1], 1)
    print('%0144x' % k, hpt(P[0] * lam * lam % p, P[1] * lam ** 3 % p, lam), q)
)PY",
                                                     "");
  std::istringstream in(out);
  std::string ks, ps, qs;
  int n = 0;
  while (in >> ks >> ps >> qs) {
    const auto k = from_hex<9>(ks);
    const Point pt = from_hex<27>(ps);
    for (const Form& f : runnable_forms()) {
      Point r{};
      f.smul(r.data(), k.data(), pt.data());
      Fe z{}, zi{}, zi2{}, ax{}, ay{};
      std::copy(r.begin() + 18, r.end(), z.begin());
      for (uint64_t limb : r) ASSERT_TRUE(limb <= ~0ull);
      // Infinity has no affine form, so this has to come before the inversion. The continue only
      // moves on to the next form; the input is still counted in n.
      if (qs == "-") {
        EXPECT_EQ(z, Fe{}) << f.name;
        continue;
      }
      bignum_inv_p521(zi.data(), z.data());
      bignum_sqr_p521_alt(zi2.data(), zi.data());
      bignum_mul_p521_alt(ax.data(), r.data(), zi2.data());
      bignum_mul_p521_alt(zi2.data(), zi2.data(), zi.data());
      bignum_mul_p521_alt(ay.data(), r.data() + 9, zi2.data());
      ASSERT_EQ(hex(point(ax, ay, fe(1))), qs) << f.name << " k=" << ks;
      // Limbs 8, 17 and 26 are the top limbs of X, Y and Z; at most nine bits there means each
      // coordinate is below 2^521.
      for (int c = 0; c < 3; c++) ASSERT_LE(r[9 * c + 8], 0x1ffu);
    }
    n++;
  }
  EXPECT_EQ(n, 1000);
}

TEST(VerifiedP521ScalarMul, EdgeScalarsBitForBit) {
  // The point is 12345·G written with Z = 3, hence x·9 and y·27. The coordinates are reduced, so
  // results can be compared with it limb for limb.
  const std::string g = tessil_test::python_output(std::string(kPrelude) + R"PY(
x, y = pub(12345)
print(hpt(x * 9 % p, y * 27 % p, 3))
)PY",
                                                   "");
  // The newline has to go: from_hex counts digits from the end, and an extra character would shift
  // every limb.
  const Point pt = from_hex<27>(g.substr(0, g.find('\n')));
  // The group order n, lowest limb first, the same value as n in the prelude.
  const Fe n = {0xbb6fb71e91386409, 0x3bb5c9b8899c47ae, 0x7fcc0148f709a5d0, 0x51868783bf2f966b,
                0xfffffffffffffffa, ~0ull, ~0ull, ~0ull, 0x1ff};
  // The carry out of limb 8 is dropped, which loses nothing here: the largest product, 128·n, is
  // below 2^528 and nine limbs hold 576 bits.
  auto times = [](const Fe& k, uint64_t m) {  // k·m, m small, over nine limbs
    Fe r{};
    unsigned __int128 acc = 0;
    for (int i = 0; i < 9; i++) {
      acc += static_cast<unsigned __int128>(k[i]) * m;
      r[i] = static_cast<uint64_t>(acc);
      acc >>= 64;
    }
    return r;
  };
  Fe n_minus_1 = n;
  // Neither this nor the + 5 below carries past limb 0, whose low byte is 0x09.
  n_minus_1[0] -= 1;
  Fe n_plus_5 = n;
  n_plus_5[0] += 5;
  const Fe ones = {~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull};
  const Fe zero{};
  // Bit 520 is bit 8 of limb 8 (512 + 8). This is the smallest scalar for which jscalarmul
  // switches to n - k and a negated point.
  Fe two520{};
  two520[8] = 0x100;
  for (const Form& f : runnable_forms()) {
    SCOPED_TRACE(f.name);
    Point r{}, want{};
    // All of these reduce to k = 0. Every window then reads w = 16, so the digit is 0, the
    // selection is (0, 0, 0) and the accumulator never leaves zero.
    for (const Fe& k : {zero, n, times(n, 2), times(n, 5), times(n, 128)}) {
      f.smul(r.data(), k.data(), pt.data());
      EXPECT_EQ(r, point(zero, zero, zero)) << hex(k);
    }
    // Only the last digit is non-zero (w = 17, so 1). The accumulator is still zero there, and the
    // addition hands back table entry 1, the point itself, without changing a limb.
    f.smul(r.data(), fe(1).data(), pt.data());
    EXPECT_EQ(r, pt);
    // n - 1: (X, p - Y, Z) word for word.
    f.smul(r.data(), n_minus_1.data(), pt.data());
    // n - 1 has bit 520 set, so it becomes n - (n - 1) = 1 with P negated. The result is therefore
    // the input with only Y changed.
    Point negated = pt;
    bignum_neg_p521(negated.data() + 9, pt.data() + 9);
    EXPECT_EQ(r, negated);
    // Scalars at or above n act as k mod n, word for word: n + 5, 2^520, 2^576 - 1.
    f.smul(r.data(), n_plus_5.data(), pt.data());
    f.smul(want.data(), fe(5).data(), pt.data());
    EXPECT_EQ(r, want);
    Fe k_mod{};
    p521::mod_n521_9(k_mod.data(), two520.data());
    f.smul(r.data(), two520.data(), pt.data());
    f.smul(want.data(), k_mod.data(), pt.data());
    EXPECT_EQ(r, want);
    p521::mod_n521_9(k_mod.data(), ones.data());
    f.smul(r.data(), ones.data(), pt.data());
    f.smul(want.data(), k_mod.data(), pt.data());
    EXPECT_EQ(r, want);
    // Unreduced coordinates: X + p, and a limb 8 with bits above bit 8 (Y + 4p fits 576 bits).
    Point unreduced = pt;
    // X + p is below 2^522 and names the same field element, so the routine's initial reduction
    // must bring it back to X.
    unsigned __int128 acc = 0;
    for (int i = 0; i < 9; i++) {
      acc += static_cast<unsigned __int128>(unreduced[i]) + kP[i];
      unreduced[i] = static_cast<uint64_t>(acc);
      acc >>= 64;
    }
    acc = 0;
    for (int i = 0; i < 9; i++) {
      // The factor 4 is applied in 128 bits because four times a full limb needs 66 bits.
      acc += static_cast<unsigned __int128>(unreduced[9 + i]) + 4 * static_cast<unsigned __int128>(kP[i]);
      unreduced[9 + i] = static_cast<uint64_t>(acc);
      acc >>= 64;
    }
    const Fe k7 = from_hex<9>("abcdef0123456789abcdef");
    f.smul(r.data(), k7.data(), unreduced.data());
    f.smul(want.data(), k7.data(), pt.data());
    EXPECT_EQ(r, want);
    // Z = 0 or p: (0, 0, 0) whatever X and Y.
    Point inf = pt;
    std::fill(inf.begin() + 18, inf.end(), 0);
    f.smul(r.data(), k7.data(), inf.data());
    EXPECT_EQ(r, point(zero, zero, zero));
    // Z = p is reduced to 0 before the table is built, so it must act exactly like the Z = 0 case
    // above.
    std::copy(kP.begin(), kP.end(), inf.begin() + 18);
    f.smul(r.data(), k7.data(), inf.data());
    EXPECT_EQ(r, point(zero, zero, zero));
    // res = point.
    Point alias = pt;
    // The point is copied into the table before res is written. want still holds k7·pt from the
    // unreduced-coordinate check, so nothing between may overwrite it.
    f.smul(alias.data(), k7.data(), alias.data());
    EXPECT_EQ(alias, want);
  }
}

// Wycheproof's ECDH on P-521, every valid case end to end: the peer point from its
// SubjectPublicKeyInfo, k·P, the affine x by bignum_inv_p521.
TEST(VerifiedP521ScalarMul, WycheproofEcdhEndToEnd) {
  const auto doc = tessil_test::read_wycheproof("ecdh_secp521r1_test.json");
  size_t n = 0;
  for (const auto& g : doc["testGroups"]) {
    for (const auto& t : g["tests"]) {
      // Only cases marked valid have an agreed secret to reproduce; all other results are skipped.
      if (t["result"] != "valid") continue;
      const std::string pub = t["public"].get<std::string>();
      // The uncompressed point closes the DER: 04 ‖ X ‖ Y, 66 bytes each.
      const std::string xy = pub.substr(pub.size() - 264);
      // The two digits before the last 264 must be the uncompressed-point marker. Another encoding
      // would make the fixed offsets cut the wrong bytes.
      ASSERT_EQ(pub.substr(pub.size() - 266, 2), "04") << t["tcId"];
      const Fe x = from_hex<9>(xy.substr(0, 132)), y = from_hex<9>(xy.substr(132));
      const Fe k = from_hex<9>(t["private"].get<std::string>());
      for (const Form& f : runnable_forms()) {
        Point r{};
        f.smul(r.data(), k.data(), point(x, y, fe(1)).data());
        Fe z{}, zi{}, ax{};
        std::copy(r.begin() + 18, r.end(), z.begin());
        bignum_inv_p521(zi.data(), z.data());
        // Squared in place to Z^-2. ECDH's shared secret is the x coordinate alone, so Y is never
        // converted.
        bignum_sqr_p521_alt(zi.data(), zi.data());
        bignum_mul_p521_alt(ax.data(), r.data(), zi.data());
        // Nine limbs print as 144 digits while the field takes 66 bytes, or 132 digits; the first
        // 12 digits are padding.
        ASSERT_EQ(hex(ax).substr(144 - 132), t["shared"].get<std::string>()) << t["tcId"] << f.name;
      }
      n++;
    }
  }
  // A lower bound, so that a vector file yielding few valid cases cannot pass unnoticed.
  EXPECT_GT(n, 200u);
}

// k·G equals the public key of keys made by openssl ecparam -genkey, as openssl ec -text shows.
TEST(VerifiedP521ScalarMul, OpensslKeys) {
  // Needs the openssl program as well as Python. Each key gives two output lines, private key with
  // X and Y, then G, which the reading loop takes as four tokens.
  const std::string out = tessil_test::python_output(std::string(kPrelude) + R"PY(
import os, re, shutil, subprocess, tempfile
d = tempfile.mkdtemp()
key = os.path.join(d, 'k.pem')
for i in range(20):
    subprocess.run(['openssl', 'ecparam', '-name', 'secp521r1', '-genkey', '-noout', '-out', key], check=True)
    text = subprocess.run(['openssl', 'ec', '-in', key, '-text', '-noout'], check=True,
                          capture_output=True, text=True).stdout
    clean = lambda s: re.sub(r'[^0-9a-f]', '', s)
    priv = clean(re.search(r'priv:\s*([0-9a-f:\s]+)pub:', text).group(1))
    pub = clean(re.search(r'pub:\s*([0-9a-f:\s]+)ASN1', text).group(1))
    assert pub[:2] == '04'
    print(priv, pub[2:134], pub[134:])
    print(hpt(G[0], G[1], 1))
shutil.rmtree(d)
)PY",
                                                     "");
  std::istringstream in(out);
  std::string priv, x, y, g;
  int n = 0;
  while (in >> priv >> x >> y >> g) {
    const Fe k = from_hex<9>(priv);
    for (const Form& f : runnable_forms()) {
      Point r{};
      f.smul(r.data(), k.data(), from_hex<27>(g).data());
      Fe z{}, zi{}, zi2{}, ax{}, ay{};
      std::copy(r.begin() + 18, r.end(), z.begin());
      bignum_inv_p521(zi.data(), z.data());
      bignum_sqr_p521_alt(zi2.data(), zi.data());
      bignum_mul_p521_alt(ax.data(), r.data(), zi2.data());
      bignum_mul_p521_alt(zi2.data(), zi2.data(), zi.data());
      bignum_mul_p521_alt(ay.data(), r.data() + 9, zi2.data());
      EXPECT_EQ(hex(ax).substr(12), x) << f.name;
      EXPECT_EQ(hex(ay).substr(12), y) << f.name;
    }
    n++;
  }
  EXPECT_EQ(n, 20);
}

TEST(VerifiedP521ScalarMul, FormsEqualOnRandomInputs) {
  // Both forms are called directly here, without the runnable_forms filter, so the CPU features
  // have to be checked first.
  TESSIL_REQUIRE_CPU(tessil_test::kBMI2, tessil_test::kADX);
  std::mt19937_64 rng(77);
  for (int i = 0; i < 40; i++) {
    Fe k;
    Point pt;
    for (auto& l : k) l = rng();
    for (auto& l : pt) l = rng();  // off the curve, unreduced: the same words all the same
    Point a{}, b{}, c{}, d{};
    p521_jscalarmul(a.data(), k.data(), pt.data());
    p521_jscalarmul_alt(b.data(), k.data(), pt.data());
    ASSERT_EQ(a, b);
    // jscalarmul reduces its own coordinates, but the doubling and addition do not, so the point
    // is cut below 2^521 only after the scalar multiplication has seen the raw limbs.
    for (int j = 0; j < 3; j++) pt[9 * j + 8] &= 0x1ff;
    p521_jdouble(c.data(), pt.data());
    p521_jdouble_alt(d.data(), pt.data());
    ASSERT_EQ(c, d);
    p521_jadd(c.data(), pt.data(), a.data());
    p521_jadd_alt(d.data(), pt.data(), a.data());
    ASSERT_EQ(c, d);
  }
}

TEST(DispatchVerifiedP521, PointSelectorsEqualThePortableRoutines) {
  std::mt19937_64 rng(3);
  Fe k;
  Point pt;
  for (auto& l : k) l = rng();
  for (auto& l : pt) l = rng() & (rng() % 2 ? ~0ull : 0x1ff);
  // The direct doubling below needs coordinates under 2^521, whatever the mixed limb widths above
  // produced.
  for (int j = 0; j < 3; j++) pt[9 * j + 8] &= 0x1ff;
  Point a{}, b{};
  // Whichever form the selector picks on this CPU, its limbs must equal those of the portable
  // routine.
  p521_jscalarmul_selector(a.data(), k.data(), pt.data());
  p521_jscalarmul_alt(b.data(), k.data(), pt.data());
  EXPECT_EQ(a, b);
  p521_jdouble_selector(a.data(), pt.data());
  p521_jdouble_alt(b.data(), pt.data());
  EXPECT_EQ(a, b);
}

// The hook is a static function with no context argument, so it reports through these globals.
// They add up over calls and must be reset before use.
size_t g_wiped = 0, g_nonzero = 0;
// jscalarmul calls this after cleansing and just before returning, while its working area is still
// in scope and can be read. It counts the bytes covered and those that are not zero.
struct CheckWiped {
  static void wiped(const void* p, size_t n) {
    g_wiped += n;
    for (size_t i = 0; i < n; i++) g_nonzero += static_cast<const uint8_t*>(p)[i] != 0;
  }
};

// The recoded scalar, the table, the accumulator and the selection are zero after return.
TEST(VerifiedP521ScalarMul, WorkingAreaIsZeroAfterReturn) {
  g_wiped = g_nonzero = 0;
  const Fe k = {0xdeadbeef, 0x12345678, 3, 4, 5, 6, 7, 8, 0x155};
  Point pt{};
  std::mt19937_64 rng(9);
  for (auto& l : pt) l = rng();
  Point a{}, want{};
  // Uses this unit's own instantiation, since the exported function is fixed to the empty hook.
  // Comparing with the exported result shows the hooked copy computes the same thing.
  p521_alt::jscalarmul<CheckWiped>(a.data(), k.data(), pt.data());
  p521_jscalarmul_alt(want.data(), k.data(), pt.data());
  EXPECT_EQ(a, want);
  // The table alone is 16 entries of 27 limbs of 8 bytes, 3456 bytes. The bound shows that the
  // hook ran and was given an area at least that large.
  EXPECT_GE(g_wiped, 16u * 27 * 8);
  EXPECT_EQ(g_nonzero, 0u);
}

// Secret scalars and points under memcheck; equal instruction counts for four scalar/point sets
// under callgrind (low and high weight, n - 1, a point at infinity).
TEST(ConstantTimeVerifiedP521, ScalarMulDoubleAndAddition) {
  std::mt19937_64 rng(11);
  Point pt;
  for (auto& l : pt) l = rng();
  for (int j = 0; j < 3; j++) pt[9 * j + 8] &= 0x1ff;
  const Fe n_minus_1 = {0xbb6fb71e91386408, 0x3bb5c9b8899c47ae, 0x7fcc0148f709a5d0,
                        0x51868783bf2f966b, 0xfffffffffffffffa, ~0ull, ~0ull, ~0ull, 0x1ff};
  const Fe scalars[4] = {Fe{}, n_minus_1, Fe{~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull},
                         Fe{1, 0, 0, 0, 0, 0, 0, 0, 0}};
  Point points[4] = {pt, pt, pt, pt};
  // Set 3 pairs the scalar 1 with a point at infinity, so the masked choices for Z = 0 are
  // exercised under the same checks.
  std::fill(points[3].begin() + 18, points[3].end(), 0);
  for (int s = 0; s < 4; s++) {
    if (!tessil_test::ct_input_selected(s)) continue;
    // Working copies are marked secret, so the tables of inputs stay unmarked for the next round.
    Fe k = scalars[s];
    Point p = points[s];
    tessil_test::ct_secret(k.data(), sizeof k);
    tessil_test::ct_secret(p.data(), sizeof p);
    Point r{};
    const Smul smuls[] = {p521_jscalarmul_alt, p521_jscalarmul};
    const Dbl dbls[] = {p521_jdouble_alt, p521_jdouble};
    const Add adds[] = {p521_jadd_alt, p521_jadd};
    for (int form = 0; form < (tessil_test::mulx_runnable() ? 2 : 1); form++) {
      smuls[form](r.data(), k.data(), p.data());
      dbls[form](r.data(), p.data());
      // The doubled point in r is both first operand and output, which covers the in-place
      // addition too.
      adds[form](r.data(), r.data(), p.data());
    }
    // The marks are lifted once the calls are done, so later use of this storage is not reported
    // as a secret-dependent access.
    tessil_test::ct_public(r.data(), sizeof r);
    tessil_test::ct_public(k.data(), sizeof k);
    tessil_test::ct_public(p.data(), sizeof p);
  }
}

}  // namespace
