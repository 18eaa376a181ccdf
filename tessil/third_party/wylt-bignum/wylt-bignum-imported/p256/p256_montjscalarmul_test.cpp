/*
 * Runs P-256 point addition, doubling and scalar multiplication in the portable form and, where
 * the CPU allows, the MULX form, and checks them against python. A generator script prints cases,
 * the test runs each available form on them, and a checker script recomputes the result rows; both
 * scripts start with the same prelude. Further tests pin edge cases limb by limb, follow ECDH
 * vectors from peer key to shared secret, and cover the selector, the wiping of the working area
 * and runs on inputs marked secret.
 */
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tessil/test/verified.hpp"
#include "tessil/test/wycheproof.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/nist_test.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p256/p256_internal.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p256/p256_steps.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

// Compiles a copy of the portable code into this unit, because montjscalarmul takes its hook as a
// template argument and the library function offers no way to pass one. The attribute is empty as
// this form needs no CPU feature.
#define TESSIL_P256_STEPS p256_alt
#define TESSIL_P256_ATTR
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p256/p256_montj_impl.hpp"

namespace {

using namespace tessil;

using Fe = std::array<uint64_t, 4>;
using Point = std::array<uint64_t, 12>;

// Reads big-endian hex into limbs, lowest first. Trailing newlines and spaces are cut because the
// text may come straight from a python print.
template <size_t K>
std::array<uint64_t, K> from_hex(std::string hex) {
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == ' ')) hex.pop_back();
  std::array<uint64_t, K> out{};
  // Works from the right end: 20 digits give limb 0 the last 16 and limb 1 the first 4, and higher
  // limbs stay 0. Digits beyond K limbs are ignored, so a 66-digit value read with K = 4 loses its
  // first two.
  for (size_t i = 0; i < K && 16 * i < hex.size(); i++) {
    const size_t end = hex.size() - 16 * i;
    const size_t begin = end >= 16 ? end - 16 : 0;
    out[i] = std::stoull(hex.substr(begin, end - begin), nullptr, 16);
  }
  return out;
}
template <size_t K>
std::string hx(const std::array<uint64_t, K>& v) {
  return tessil_test::limbs_hex(v.data(), K);
}

const std::string kPrelude = nist_test::python_prelude(256);

// One form's entry points, output first. add, scalarmul and montmul share a signature, as do dbl,
// montsqr and amontsqr, so a wrong order in the initialisers below would still compile.
struct Form {
  const char* name;
  void (*add)(uint64_t*, const uint64_t*, const uint64_t*);
  void (*dbl)(uint64_t*, const uint64_t*);
  void (*scalarmul)(uint64_t*, const uint64_t*, const uint64_t*);
  void (*montmul)(uint64_t*, const uint64_t*, const uint64_t*);
  void (*montsqr)(uint64_t*, const uint64_t*);
  void (*amontsqr)(uint64_t*, const uint64_t*);
};
const Form kAlt{"alt", p256_montjadd_alt, p256_montjdouble_alt, p256_montjscalarmul_alt,
                montmul_p256_alt, montsqr_p256_alt, bignum_amontsqr_p256_alt};
const Form kMulx{"mulx", p256_montjadd, p256_montjdouble, p256_montjscalarmul,
                 montmul_p256, montsqr_p256, bignum_amontsqr_p256};

// The portable form comes first, and the tests use fs[0] as the reference for the others. The MULX
// entry is added only if its instructions can run here.
std::vector<const Form*> forms() {
  std::vector<const Form*> out{&kAlt};
  if (tessil_test::mulx_runnable()) out.push_back(&kMulx);
  return out;
}

const Fe kP{p_256[0], p_256[1], p_256[2], p_256[3]};
const Fe kN{n_256[0], n_256[1], n_256[2], n_256[3]};

// The script must print exactly one packed point.
Point point_hex(const std::string& script) {
  return from_hex<12>(tessil_test::python_output(kPrelude + script, ""));
}

// "<kind> <p1> <p2>": addition rows ("gen", "z1", "z2", "zz", "same", "neg", "asq" as for
// P-384) and doubling rows ("dbl" on the curve, "dspecial" any reduced triple) with p2 unused.
const char* kPointCases = R"PY(
rnd = random.Random(256)
def rz():
    return rnd.randrange(1, p)
def with_z(P, Zm):
    return to_montj(P, unmont(Zm))
out = []
for i in range(1000):
    out.append(('gen', to_montj(random_point(rnd), rz()), to_montj(random_point(rnd), rz())))
    out.append(('dbl', to_montj(random_point(rnd), rz()), (0, 0, 0)))
for i in range(6):
    P = to_montj(random_point(rnd), rz())
    junk = (rnd.randrange(p), rnd.randrange(p), 0)
    out.append(('z1', junk, P))
    out.append(('z2', P, junk))
    out.append(('zz', junk, (rnd.randrange(p), rnd.randrange(p), 0)))
    Q = random_point(rnd)
    out.append(('same', to_montj(Q, 1), to_montj(Q, 1)))
    out.append(('same', to_montj(Q, rz()), to_montj(Q, rz())))
    out.append(('neg', to_montj(Q, rz()), to_montj((Q[0], p - Q[1]), rz())))
    out.append(('dspecial', junk, (0, 0, 0)))
out.append(('dspecial', (0, 0, 0), (0, 0, 0)))
out.append(('dspecial', (p - 1, p - 1, p - 1), (0, 0, 0)))
for Zm in (p - 2**128, 2**128):  # Z^2 = 1 in Montgomery form
    out.append(('asq', with_z(random_point(rnd), Zm), to_montj(random_point(rnd), rz())))
    out.append(('asq', to_montj(random_point(rnd), rz()), with_z(random_point(rnd), Zm)))
    out.append(('dbl', with_z(random_point(rnd), Zm), (0, 0, 0)))
# Doubling inputs on the curve with X1 + Z1^2 in [p, 2^256): X1 = p + δ - A for A = Z1^2.
found = 0
while found < 6:
    lam = rz()
    A = mont(lam * lam)
    d = rnd.randrange(2**200) if found % 2 else rnd.randrange(64)  # small: X1 + Z1^2 just above p
    x = (d * pow(A, -1, p) - 1) % p
    y = sqrt((x ** 3 - 3 * x + b) % p)
    if y is None or A <= d:
        continue
    out.append(('dbl', to_montj((x, y), lam), (0, 0, 0)))
    found += 1
print('\n'.join('%s %s %s' % (k, hpt(*a), hpt(*q)) for k, a, q in out))
)PY";

// Each kind has its own rule. "gen" and "asq" compare affine points, since Z is free; "z1" and
// "z2" compare text, since the other input must come back limb for limb. For "neg", h = 0 leaves
// X3 = k^2 and Y3 = k·(0 - k^2) = -k^3. "dspecial" is checked by formula only, as its triples need
// not lie on the curve.
const char* kPointCheck = R"PY(
checked = failed = 0
for line in open(sys.argv[1]):
    f = line.split()
    if not f:
        continue
    form, kind, o, a, c = f
    X3, Y3, Z3 = splitpt(o)
    P1, P2 = splitpt(a), splitpt(c)
    if kind in ('gen', 'asq'):
        ok = affine(X3, Y3, Z3) == aff_add(affine(*P1), affine(*P2)) and max(X3, Y3, Z3) < p
    elif kind == 'z1':
        ok = o == c
    elif kind == 'z2':
        ok = o == a
    elif kind in ('zz', 'same'):
        ok = int(o, 16) == 0
    elif kind == 'neg':
        x1, y1, z1 = map(unmont, P1)
        x2, y2, z2 = map(unmont, P2)
        k = (y2 * z1 ** 3 - y1 * z2 ** 3) % p
        ok = Z3 == 0 and X3 == mont(k * k) and Y3 == mont(-k ** 3)
    elif kind == 'dbl':
        P = affine(*P1)
        ok = (X3, Y3, Z3) == dbl_formula(*P1) and affine(X3, Y3, Z3) == aff_add(P, P)
        ok = ok and max(X3, Y3, Z3) < p
    elif kind == 'dspecial':
        ok = (X3, Y3, Z3) == dbl_formula(*P1) and max(X3, Y3, Z3) < p
        ok = ok and (P1[2] != 0 or Z3 == 0)
    else:
        raise SystemExit('unknown kind ' + kind)
    checked += 1
    if not ok:
        failed += 1
        if failed <= 10:
            print('FAIL', line.strip())
print('checked', checked, 'failed', failed)
)PY";

TEST(VerifiedP256Point, AdditionAndDoublingAgainstAffineFormulas) {
  const std::string text = tessil_test::python_output(kPrelude + kPointCases, "");
  std::istringstream in(text);
  std::string kind, a, b;
  std::ostringstream lines;
  size_t count = 0, mismatches = 0, in_range = 0;
  const auto fs = forms();
  while (in >> kind >> a >> b) {
    const Point p1 = from_hex<12>(a), p2 = from_hex<12>(b);
    // Covers both "dbl" and "dspecial".
    const bool doubling = kind[0] == 'd';
    if (doubling && kind == "dbl") {  // count the inputs whose X1 + Z1^2 is in [p, 2^256)
      Fe zz{};
      // The full square is needed here: the almost-Montgomery one may return a value in [p, 2^256)
      // and spoil the count.
      montsqr_p256_alt(zz.data(), p1.data() + 8);
      unsigned __int128 carry = 0;
      Fe sum{};
      for (int l = 0; l < 4; l++) {
        carry += static_cast<unsigned __int128>(p1[l]) + zz[l];
        sum[l] = static_cast<uint64_t>(carry);
        carry >>= 64;
      }
      // Compares from the top limb down; starting at true makes a sum equal to p count as in
      // range.
      bool ge_p = true;
      for (int l = 3; l >= 0; l--) {
        if (sum[l] != kP[l]) {
          ge_p = sum[l] > kP[l];
          break;
        }
      }
      // A carry means the sum reached 2^256, which is outside the range being counted.
      in_range += carry == 0 && ge_p;
    }
    Point first{};
    for (const Form* form : fs) {
      // alias1 and alias2 are overwritten by their own results, to show that the output may be
      // either input.
      Point out{}, alias1 = p1, alias2 = p2;
      if (doubling) {
        form->dbl(out.data(), p1.data());
        form->dbl(alias1.data(), alias1.data());
        // A doubling has no second input, so this only lets the shared comparison below pass.
        alias2 = out;
      } else {
        form->add(out.data(), p1.data(), p2.data());
        form->add(alias1.data(), alias1.data(), p2.data());
        form->add(alias2.data(), p1.data(), alias2.data());
      }
      EXPECT_EQ(alias1, out);
      EXPECT_EQ(alias2, out);
      lines << form->name << ' ' << kind << ' ' << hx(out) << ' ' << a << ' ' << b << '\n';
      count++;
      if (form == fs[0]) first = out;
      // The counter moves only when forms differ, and reports stop after ten.
      if (out != first && mismatches++ < 10) ADD_FAILURE() << "forms differ: " << kind << " " << a;
    }
  }
  // The generator builds six such inputs from X1 = p + δ - Z1^2, whose sum is p + δ. The range is
  // about 2^224 wide out of 2^256, so random rows practically never hit it, and the fixed seed
  // keeps the count stable.
  EXPECT_EQ(in_range, 6u);
  // 2000 random rows, 6 rounds of 7 special kinds, 2 fixed triples, 3 rows for each of 2 special
  // Z, and the 6 range rows, once per form.
  EXPECT_EQ(count, fs.size() * (2000 + 6 * 7 + 2 + 6 + 6));
  tessil_test::run_oracle(kPrelude + kPointCheck, lines.str(), count);
  // The MULX almost-square leaves p + 1 for Z = p - 2^128 (Montgomery square 1); the full
  // square 1.
  const Fe z{p_256[0], p_256[1], ~0ull, p_256[3] - 1};
  for (const Form* form : fs) {
    Fe s{};
    form->amontsqr(s.data(), z.data());
    // This is p + 1: limb 0 of p is all ones, so adding 1 clears it and carries into limb 1. The
    // result is congruent to 1 but not reduced, and the loop expects it from each form.
    EXPECT_EQ(s, (Fe{0, p_256[1] + 1, p_256[2], p_256[3]}));
    form->montsqr(s.data(), z.data());
    // (-2^128)^2·2^-256 = 1, here fully reduced.
    EXPECT_EQ(s, (Fe{1, 0, 0, 0}));
  }
}

// "<k> <j> <P>": P = j·G (random Z), or for j = 0 a point at infinity with any X and Y.
const char* kMulCases = R"PY(
rnd = random.Random(2560)
out = []
def add(k, j, lam=None):
    if j == 0:
        P = (rnd.randrange(1, p), rnd.randrange(1, p), 0)
    else:
        P = to_montj(pub(j), lam or rnd.randrange(1, p))
    out.append('%064x %d %s' % (k, j, hpt(*P)))
for i in range(2000):
    r = rnd.random()
    k = rnd.randrange(2**256) if r < 0.3 else rnd.randrange(n, 2**256) if r < 0.4 else rnd.randrange(n)
    add(k, rnd.randrange(1, n))
for k in [0, n, n + 1, n - 1, 2**256 - 1, 1, 2**255 - 1, 2**255, 2**255 + 1, n - 2**255, n - 2**255 + 1]:
    add(k, rnd.randrange(1, n))
    add(k, 1, 1)
for k in (0, 1, 2**255, n - 1, 2**256 - 1):
    add(k, 0)
print('\n'.join(out))
)PY";

// Up to three computations must agree. As P = j·G, the result must equal (k·j)·G; the ECDH
// exchange starts from P itself but yields only x; the slow double-and-add gives both coordinates
// and runs for the first 200 rows, which is 100 cases when two forms run. The caches help because
// each form repeats the same case. A result at infinity must be all zeros, not merely Z = 0.
const char* kMulCheck = R"PY(
import functools
from cryptography.hazmat.primitives.asymmetric.ec import EllipticCurvePublicNumbers
pub = functools.lru_cache(maxsize=None)(pub)
@functools.lru_cache(maxsize=None)
def ecdh(k, P):
    peer = EllipticCurvePublicNumbers(P[0], P[1], CURVE()).public_key()
    return ec.derive_private_key(k, CURVE()).exchange(ec.ECDH(), peer)
def mul(k, P):
    Q = None
    for bit in bin(k)[2:]:
        Q = aff_add(Q, Q)
        if bit == '1':
            Q = aff_add(Q, P)
    return Q
checked = failed = 0
row = 0
for line in open(sys.argv[1]):
    f = line.split()
    if not f:
        continue
    form, kh, j, o, ph = f
    k, j = int(kh, 16), int(j)
    X3, Y3, Z3 = splitpt(o)
    want = pub(k * j)
    got = affine(X3, Y3, Z3)
    ok = got == want and max(X3, Y3, Z3) < p
    if want is None:
        ok = ok and int(o, 16) == 0
    elif j != 0:
        P = affine(*splitpt(ph))
        ok = ok and int.from_bytes(ecdh(k % n, P), 'big') == got[0]
        if row < 200:
            ok = ok and mul(k % n, P) == got
    row += 1
    checked += 1
    if not ok:
        failed += 1
        if failed <= 10:
            print('FAIL', line.strip())
print('checked', checked, 'failed', failed)
)PY";

TEST(VerifiedP256ScalarMul, AgainstPythonAndPythonCryptography) {
  const std::string text = tessil_test::python_output(kPrelude + kMulCases, "");
  std::istringstream in(text);
  std::string k, j, h;
  std::ostringstream lines;
  size_t count = 0, cases = 0, mismatches = 0;
  const auto fs = forms();
  while (in >> k >> j >> h) {
    const Fe kk = from_hex<4>(k);
    const Point pt = from_hex<12>(h);
    Point first{};
    for (const Form* form : fs) {
      Point out{};
      form->scalarmul(out.data(), kk.data(), pt.data());
      // Every 40th case is repeated with the output written over the point, which works because
      // the routine copies its inputs first.
      if (cases % 40 == 0) {
        Point on_point = pt;
        form->scalarmul(on_point.data(), kk.data(), on_point.data());
        EXPECT_EQ(on_point, out);
      }
      lines << form->name << ' ' << k << ' ' << j << ' ' << hx(out) << ' ' << h << '\n';
      count++;
      if (form == fs[0]) first = out;
      if (out != first && mismatches++ < 10) ADD_FAILURE() << "forms differ: " << k;
    }
    cases++;
  }
  // 2000 random cases, 11 edge scalars with two points each, and 5 scalars on a point at infinity.
  // A generator that printed too little would otherwise go unnoticed.
  EXPECT_EQ(cases, 2000u + 22 + 5);
  tessil_test::run_oracle(kPrelude + kMulCheck, lines.str(), count);
}

// The rows bit for bit: k = 0 and n give zeros; k = 1 and n + 1 the input; n - 1 gives
// (X, p - Y, Z); 2^256 - 1 reduces once; a point at infinity with non-zero X, Y gives zeros; a
// synthetic Y = 0 is never negated into p, also when the scalar is folded.
TEST(VerifiedP256ScalarMul, EdgeRowsBitForBit) {
  // Z = 4321 rather than 1, so the comparisons below also show that Z comes through unchanged.
  const Point pt = point_hex("print(hpt(*to_montj(pub(7), 4321)))\n");
  const Fe one{1, 0, 0, 0}, zero{};
  // The low limb of n is neither all ones nor zero, so adding or subtracting 1 stays within it.
  const Fe n_plus_1{kN[0] + 1, kN[1], kN[2], kN[3]};
  const Fe n_minus_1{kN[0] - 1, kN[1], kN[2], kN[3]};
  const Fe ones{~0ull, ~0ull, ~0ull, ~0ull};
  // 2^256 - 1 - n, the once-reduced value of 2^256 - 1.
  const Fe reduced = from_hex<4>("ffffffff00000000000000004319055258e8617b0c46353d039cdaae");
  Point neg = pt;
  {
    Fe y{pt[4], pt[5], pt[6], pt[7]}, ny = kP;
    unsigned __int128 borrow = 0;
    for (int l = 0; l < 4; l++) {
      const unsigned __int128 d = static_cast<unsigned __int128>(ny[l]) - y[l] - borrow;
      ny[l] = static_cast<uint64_t>(d);
      // A negative difference wraps around in 128 bits and sets the top bit, so the shift gives a
      // borrow of 1, otherwise 0. Y is below p, so nothing is borrowed past limb 3.
      borrow = d >> 127;
    }
    for (int l = 0; l < 4; l++) neg[4 + l] = ny[l];
  }
  Point inf = pt;
  // X and Y keep their values, to show that they do not reach the output once Z is 0.
  inf[8] = inf[9] = inf[10] = inf[11] = 0;
  Point y_zero = pt;
  y_zero[4] = y_zero[5] = y_zero[6] = y_zero[7] = 0;
  for (const Form* form : forms()) {
    SCOPED_TRACE(form->name);
    Point out{}, want{};
    form->scalarmul(out.data(), zero.data(), pt.data());
    EXPECT_EQ(out, Point{});
    // One subtraction turns n into 0. The signed digits are then all 0, so the accumulator stays
    // at (0, 0, 0).
    form->scalarmul(out.data(), kN.data(), pt.data());
    EXPECT_EQ(out, Point{});
    // The accumulator is still (0, 0, 0) when the lowest digit, 1, is added, and an addition with
    // one input at infinity returns the other limb for limb. No field arithmetic touches the
    // point, hence the exact match.
    form->scalarmul(out.data(), one.data(), pt.data());
    EXPECT_EQ(out, pt);
    form->scalarmul(out.data(), n_plus_1.data(), pt.data());
    EXPECT_EQ(out, pt);
    // n - 1 has bit 255 set, so it folds to n - (n - 1) = 1 with Y negated.
    form->scalarmul(out.data(), n_minus_1.data(), pt.data());
    EXPECT_EQ(out, neg);
    form->scalarmul(out.data(), ones.data(), pt.data());
    form->scalarmul(want.data(), reduced.data(), pt.data());
    EXPECT_EQ(out, want);
    // These scalars cover the plain path, the fold and the reduction. Adding two points with Z = 0
    // takes the formula, whose products are then all 0.
    for (const Fe& k : {one, n_minus_1, ones, Fe{0, 0, 0, 1ull << 63}}) {
      form->scalarmul(out.data(), k.data(), inf.data());
      EXPECT_EQ(out, Point{});
    }
    // k = n - 1 folds to 1 with the point negated: a zero Y stays zero (not p).
    form->scalarmul(out.data(), n_minus_1.data(), y_zero.data());
    EXPECT_EQ(out, y_zero);
    form->scalarmul(out.data(), one.data(), y_zero.data());
    EXPECT_EQ(out, y_zero);
  }
}

// Wycheproof's ECDH vectors for P-256, valid cases end to end: the peer point into Montgomery
// form, the scalar multiplication, bignum_montinv_p256 of Z, x = X·Z^-2 out of Montgomery form.
TEST(VerifiedP256ScalarMul, WycheproofEcdhEndToEnd) {
  const auto doc = tessil_test::read_wycheproof("ecdh_secp256r1_test.json");
  // A file that does not parse gives a discarded document, and the loops below would have nothing
  // to check.
  ASSERT_FALSE(doc.is_discarded());
  // X and Y follow this prefix as 64 hex digits each. The assertion below stops the test on a key
  // of another shape before its coordinates are sliced out.
  const std::string spki_prefix = "3059301306072a8648ce3d020106082a8648ce3d03010703420004";
  // 2^512 mod p: a Montgomery product with it gives a·2^512·2^-256 = a·2^256, the Montgomery form
  // of a.
  const Fe rr = from_hex<4>("00000004fffffffdfffffffffffffffefffffffbffffffff0000000000000003");
  const Fe one{1, 0, 0, 0};
  size_t n = 0;
  for (const auto& group : doc["testGroups"]) {
    for (const auto& t : group["tests"]) {
      if (t["result"] != "valid") continue;
      const std::string pub = t["public"];
      ASSERT_EQ(pub.substr(0, spki_prefix.size()), spki_prefix) << t["tcId"];
      // Values longer than 64 digits lose their leading ones and shorter ones are filled with
      // zeros, so both fit four limbs.
      const Fe k = from_hex<4>(t["private"]), want = from_hex<4>(t["shared"]);
      const Fe ax = from_hex<4>(pub.substr(spki_prefix.size(), 64));
      const Fe ay = from_hex<4>(pub.substr(spki_prefix.size() + 64, 64));
      for (const Form* form : forms()) {
        Point pt{}, out{};
        form->montmul(pt.data(), ax.data(), rr.data());
        form->montmul(pt.data() + 4, ay.data(), rr.data());
        for (int l = 0; l < 4; l++) pt[8 + l] = montgomery_one_p256[l];
        form->scalarmul(out.data(), k.data(), pt.data());
        Fe zi{}, zi2{}, xm{}, x{};
        // Z is in Montgomery form and so is this inverse, so the square and product after it need
        // no conversion.
        bignum_montinv_p256(zi.data(), out.data() + 8);
        form->montsqr(zi2.data(), zi.data());
        form->montmul(xm.data(), out.data(), zi2.data());
        // Multiplying by a plain 1 removes the factor 2^256 and leaves x as an ordinary integer,
        // comparable with the vector.
        form->montmul(x.data(), xm.data(), one.data());
        EXPECT_EQ(x, want) << "tcId " << t["tcId"] << " " << form->name;
      }
      n++;
    }
  }
  // Counts vectors, not forms; a filter that matched nothing would otherwise pass.
  EXPECT_GT(n, 100u);
}

TEST(VerifiedP256ScalarMul, FormsEqualOnRandomInputs) {
  TESSIL_REQUIRE_CPU(tessil_test::kBMI2, tessil_test::kADX);
  std::mt19937_64 rng(2561);
  Point base = point_hex("print(hpt(*to_montj(pub(3), 99)))\n");
  for (int i = 0; i < 60; i++) {
    Fe k{};
    for (auto& l : k) l = rng();
    Point a{}, b{}, s1{}, s2{}, d1{}, d2{};
    p256_montjscalarmul(a.data(), k.data(), base.data());
    p256_montjscalarmul_alt(b.data(), k.data(), base.data());
    ASSERT_EQ(a, b) << hx(k);
    p256_montjadd(s1.data(), a.data(), base.data());
    p256_montjadd_alt(s2.data(), a.data(), base.data());
    ASSERT_EQ(s1, s2);
    p256_montjdouble(d1.data(), a.data());
    p256_montjdouble_alt(d2.data(), a.data());
    ASSERT_EQ(d1, d2);
    // The next round starts from this result, so the points come with varied Z rather than the
    // fixed 99.
    base = a;
  }
}

TEST(DispatchVerifiedP256, ScalarMulSelectorEqualsTheRoutine) {
  const Point pt = point_hex("print(hpt(*to_montj(pub(11), 5)))\n");
  const Fe k{0x0123456789abcdef, 0xfedcba9876543210, 0xffffffffffffffff, 0x8000000000000001};
  Point a{}, b{}, want{};
  p256_montjscalarmul_selector(a.data(), k.data(), pt.data());
  // The second call catches a selector that goes wrong once it has already been used.
  p256_montjscalarmul_selector(b.data(), k.data(), pt.data());
  // The portable form can serve as reference on any CPU because the forms agree limb for limb.
  p256_montjscalarmul_alt(want.data(), k.data(), pt.data());
  EXPECT_EQ(a, want);
  EXPECT_EQ(b, want);
}

size_t g_wiped_bytes = 0, g_nonzero_bytes = 0;
// montjscalarmul calls this after the wipe while its working area is still alive, so the read is
// valid. The volatile pointer forces each byte to be loaded.
struct CheckWiped {
  static void wiped(const void* area, size_t n) {
    const auto* b = static_cast<const volatile uint8_t*>(area);
    g_wiped_bytes += n;
    for (size_t i = 0; i < n; i++) g_nonzero_bytes += b[i] != 0;
  }
};

TEST(VerifiedP256ScalarMul, WorkingAreaIsZeroAfterReturn) {
  g_wiped_bytes = g_nonzero_bytes = 0;
  const Point pt = point_hex("print(hpt(*to_montj(pub(13), 77)))\n");
  const Fe k{0xdeadbeef, 0x12345678, 3, 0x8000000000000004};
  Point a{}, want{};
  tessil::p256_alt::montjscalarmul<CheckWiped>(a.data(), k.data(), pt.data());
  p256_montjscalarmul_alt(want.data(), k.data(), pt.data());
  EXPECT_EQ(a, want);
  // The table alone has 8 entries of 12 limbs of 8 bytes, 768 bytes. Without a lower bound, a hook
  // that was never called would leave both counters at 0 and pass.
  EXPECT_GE(g_wiped_bytes, 8u * 12 * 8);
  EXPECT_EQ(g_nonzero_bytes, 0u);
}

TEST(ConstantTimeVerifiedP256, ScalarMulAdditionAndDoubling) {
  const Point pt = point_hex("print(hpt(*to_montj(pub(5), 3)))\n");
  // Zero, n - 1 for the fold, all ones for the reduction, and a scalar with a zero top digit.
  const Fe scalars[4] = {Fe{}, Fe{kN[0] - 1, kN[1], kN[2], kN[3]}, Fe{~0ull, ~0ull, ~0ull, ~0ull},
                         Fe{0x0123456789abcdef, 0x1111, 0x8000000000000000, 0x42}};
  Point points[4] = {pt, pt, pt, Point{}};
  // The third point is at infinity with X and Y kept, the fourth is all zeros; scalar s is run
  // with point s only.
  points[2][8] = points[2][9] = points[2][10] = points[2][11] = 0;
  for (int s = 0; s < 4; s++) {
    if (!tessil_test::ct_input_selected(s)) continue;
    for (const Form* form : forms()) {
      // Copies are marked, not the shared arrays, so that point_hex's result and the scalars stay
      // public for the next form.
      Fe k = scalars[s];
      Point p = points[s], out{}, sum{}, dbl{};
      tessil_test::ct_secret(k.data(), sizeof k);
      tessil_test::ct_secret(p.data(), sizeof p);
      form->scalarmul(out.data(), k.data(), p.data());
      // out is still marked as it comes from secret inputs, so the addition is also exercised on a
      // derived secret.
      form->add(sum.data(), out.data(), p.data());
      form->dbl(dbl.data(), p.data());
      // Everything is made public again before the variables go out of scope, so that later code
      // reusing this stack memory does not meet stale marks.
      tessil_test::ct_public(out.data(), sizeof out);
      tessil_test::ct_public(sum.data(), sizeof sum);
      tessil_test::ct_public(dbl.data(), sizeof dbl);
      tessil_test::ct_public(k.data(), sizeof k);
      tessil_test::ct_public(p.data(), sizeof p);
    }
  }
}

}  // namespace
