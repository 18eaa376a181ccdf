#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tessil/test/verified.hpp"
#include "tessil/test/wycheproof.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p384/p384_steps.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p384/p384_test.hpp"

#define TESSIL_P384_STEPS p384_alt
#define TESSIL_P384_ATTR
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p384/p384_montj_impl.hpp"

namespace {

using namespace tessil;
using namespace p384_test;

using AddFn = void (*)(uint64_t*, const uint64_t*, const uint64_t*);
using MulFn = void (*)(uint64_t*, const uint64_t*, const uint64_t*);

struct PointForm {
  const char* name;
  AddFn add;
  MulFn scalarmul;
};
const PointForm kAltPoint{"alt", p384_montjadd_alt, p384_montjscalarmul_alt};
const PointForm kMulxPoint{"mulx", p384_montjadd, p384_montjscalarmul};

std::vector<const PointForm*> point_forms() {
  std::vector<const PointForm*> forms{&kAltPoint};
  if (tessil_test::mulx_runnable()) forms.push_back(&kMulxPoint);
  return forms;
}

// "<kind> <p1> <p2>" lines: "gen" two random points with random Z, "z1"/"z2" one input at
// infinity with any X and Y, "zz" both, "same" one point twice (also with a different Z), "neg"
// a point and its negation, "asq" inputs whose Z squares to 1 or 2 in Montgomery form (the MULX
// form's almost-square leaves p + 1 or p + 2 there).
const char* kAddCases = R"PY(
rnd = random.Random(int(open(sys.argv[1]).read()))
def rz():
    return rnd.randrange(1, p)
def with_z(P, Zm):
    lam = unmont(Zm)
    return to_montj(P, lam)
out = []
for i in range(1000):
    out.append(('gen', to_montj(random_point(rnd), rz()), to_montj(random_point(rnd), rz())))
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
# Z^2 = 1 for Z = ±2^192 and 2 for Z = ±sqrt(2)·2^192 in Montgomery form.
r2 = sqrt(2)
for Zm in (p - 2**192, 2**192, r2 * 2**192 % p, p - r2 * 2**192 % p):
    out.append(('asq', with_z(random_point(rnd), Zm), to_montj(random_point(rnd), rz())))
    out.append(('asq', to_montj(random_point(rnd), rz()), with_z(random_point(rnd), Zm)))
    out.append(('asq', with_z(random_point(rnd), Zm), with_z(random_point(rnd), Zm)))
print('\n'.join('%s %s %s' % (k, hpt(*a), hpt(*b)) for k, a, b in out))
)PY";

const char* kAddCheck = R"PY(
checked = failed = 0
for line in open(sys.argv[1]):
    f = line.split()
    if not f:
        continue
    form, kind, o, a, b = f
    X3, Y3, Z3 = splitpt(o)
    P1, P2 = splitpt(a), splitpt(b)
    if kind in ('gen', 'asq'):
        ok = affine(X3, Y3, Z3) == aff_add(affine(*P1), affine(*P2)) and max(X3, Y3, Z3) < p
    elif kind == 'z1':
        ok = o == b
    elif kind == 'z2':
        ok = o == a
    elif kind in ('zz', 'same'):
        ok = int(o, 16) == 0
    elif kind == 'neg':
        x1, y1, z1 = map(unmont, P1)
        x2, y2, z2 = map(unmont, P2)
        k = (y2 * z1 ** 3 - y1 * z2 ** 3) % p
        ok = Z3 == 0 and X3 != 0 and X3 == mont(k * k) and Y3 == mont(-k ** 3)
    else:
        raise SystemExit('unknown kind ' + kind)
    checked += 1
    if not ok:
        failed += 1
        if failed <= 10:
            print('FAIL', line.strip())
print('checked', checked, 'failed', failed)
)PY";

TEST(VerifiedP384Add, AgainstAffineAdditionAndSpecialRows) {
  const std::string text =
      tessil_test::python_output(std::string(kPyPrelude) + kAddCases, "1384");
  std::istringstream in(text);
  std::string kind, a, b;
  std::ostringstream lines;
  size_t count = 0, mismatches = 0;
  const auto forms = point_forms();
  while (in >> kind >> a >> b) {
    const Point p1 = from_hex<18>(a), p2 = from_hex<18>(b);
    Point first{};
    for (const PointForm* form : forms) {
      Point out{}, alias1 = p1, alias2 = p2;
      form->add(out.data(), p1.data(), p2.data());
      form->add(alias1.data(), alias1.data(), p2.data());
      form->add(alias2.data(), p1.data(), alias2.data());
      EXPECT_EQ(alias1, out);
      EXPECT_EQ(alias2, out);
      lines << form->name << ' ' << kind << ' ' << hx(out) << ' ' << a << ' ' << b << '\n';
      count++;
      if (form == forms[0]) first = out;
      if (out != first && mismatches++ < 10) ADD_FAILURE() << "forms differ: " << a << " " << b;
    }
  }
  EXPECT_EQ(count, forms.size() * (1000 + 6 * 6 + 12));
  tessil_test::run_oracle(std::string(kPyPrelude) + kAddCheck, lines.str(), count);
  // Both inputs all zero give 18 zero limbs.
  for (const PointForm* form : forms) {
    Point zero{}, out{};
    out.fill(3);
    form->add(out.data(), zero.data(), zero.data());
    EXPECT_EQ(out, Point{});
  }
  // A Z equal to p is not taken for zero: the formula runs (and gives zeros for these inputs).
  Point pz{}, q{};
  for (int i = 0; i < 6; i++) pz[12 + i] = kP[i], q[i] = 5 + i, q[6 + i] = 7, q[12 + i] = 9;
  for (const PointForm* form : forms) {
    Point out{};
    form->add(out.data(), pz.data(), q.data());
    EXPECT_NE(out, q) << form->name;
  }
}

// "<k> <j> <P>" lines: P = j·G with a random Z (or, for j = 0, a point at infinity with any X
// and Y), k any 6-limb scalar; k·P must be (k·j mod n)·G.
const char* kMulCases = R"PY(
rnd = random.Random(int(open(sys.argv[1]).read()))
out = []
def add(k, j, lam=None):
    if j == 0:
        P = (rnd.randrange(p), rnd.randrange(p), 0)
    else:
        P = to_montj(pub(j), lam or rnd.randrange(1, p))
    out.append('%096x %d %s' % (k, j, hpt(*P)))
for i in range(2000):
    r = rnd.random()
    k = rnd.randrange(2**384) if r < 0.3 else rnd.randrange(n, 2**384) if r < 0.4 else rnd.randrange(n)
    add(k, rnd.randrange(1, n))
for k in [0, n, n + 1, n - 1, 2**384 - 1, n - 2, n + 31, 2**380, 2**384 - (2**384 - n)] + list(range(1, 32)):
    add(k, rnd.randrange(1, n))
    add(k, 1, 1)
for k in (0, 1, 17, n - 1, 2**384 - 1):
    add(k, 0)
print('\n'.join(out))
)PY";

// "<form> <k> <j> <out> <P>": the affine result equals (k·j)·G from python3-cryptography, its x
// equals ECDH between k and P there, every coordinate is reduced; infinity is 18 zero limbs. The
// first 150 rows are also checked by python's own double-and-add on the affine curve.
const char* kMulCheck = R"PY(
import functools
from cryptography.hazmat.primitives.asymmetric.ec import EllipticCurvePublicNumbers
checked = failed = 0
pub = functools.lru_cache(maxsize=None)(pub)
@functools.lru_cache(maxsize=None)
def ecdh(k, P):
    peer = EllipticCurvePublicNumbers(P[0], P[1], ec.SECP384R1()).public_key()
    return ec.derive_private_key(k, ec.SECP384R1()).exchange(ec.ECDH(), peer)
def mul(k, P):
    Q = None
    for bit in bin(k)[2:]:
        Q = aff_add(Q, Q)
        if bit == '1':
            Q = aff_add(Q, P)
    return Q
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
        shared = ecdh(k % n, P)
        ok = ok and int.from_bytes(shared, 'big') == got[0]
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

struct MulCase {
  Fe k;
  std::string j;
  Point p;
};

std::vector<MulCase> mul_cases() {
  const std::string text =
      tessil_test::python_output(std::string(kPyPrelude) + kMulCases, "38406");
  std::istringstream in(text);
  std::vector<MulCase> out;
  std::string k, j, h;
  while (in >> k >> j >> h) out.push_back({from_hex<6>(k), j, from_hex<18>(h)});
  return out;
}

TEST(VerifiedP384ScalarMul, AgainstPythonAndPythonCryptography) {
  const auto cases = mul_cases();
  ASSERT_EQ(cases.size(), 2000u + 2 * 40 + 5);
  const auto forms = point_forms();
  std::ostringstream lines;
  size_t count = 0, mismatches = 0;
  for (size_t i = 0; i < cases.size(); i++) {
    const MulCase& c = cases[i];
    Point first{};
    for (const PointForm* form : forms) {
      Point out{};
      form->scalarmul(out.data(), c.k.data(), c.p.data());
      if (i % 50 == 0) {  // res = point, and res = scalar (its first six limbs)
        Point on_point = c.p, on_scalar{};
        std::copy(c.k.begin(), c.k.end(), on_scalar.begin());
        form->scalarmul(on_point.data(), c.k.data(), on_point.data());
        form->scalarmul(on_scalar.data(), on_scalar.data(), c.p.data());
        EXPECT_EQ(on_point, out);
        EXPECT_EQ(on_scalar, out);
      }
      lines << form->name << ' ' << hx(c.k) << ' ' << c.j << ' ' << hx(out) << ' ' << hx(c.p)
            << '\n';
      count++;
      if (form == forms[0]) first = out;
      if (out != first && mismatches++ < 10) ADD_FAILURE() << "forms differ: " << hx(c.k);
    }
  }
  tessil_test::run_oracle(std::string(kPyPrelude) + kMulCheck, lines.str(), count);
}

// The Part's rows bit for bit: k = 1 and n + 1 return the point itself; k = 0 and n give zeros;
// n - 1 gives -P (the top digit 16); an input at infinity gives zeros for any k.
TEST(VerifiedP384ScalarMul, EdgeScalarsBitForBit) {
  Point pt{};
  // 7·G in affine form times Montgomery R, with Z = R (that is, 1): a fixed finite point.
  const std::string g = tessil_test::python_output(
      std::string(kPyPrelude) + "print(hpt(*to_montj(pub(7), 12345)))\n", "");
  pt = from_hex<18>(g);
  const Fe n{n_384[0], n_384[1], n_384[2], n_384[3], n_384[4], n_384[5]};
  const Fe one{1, 0, 0, 0, 0, 0}, zero{};
  const Fe n_plus_1{n[0] + 1, n[1], n[2], n[3], n[4], n[5]};
  const Fe n_minus_1{n[0] - 1, n[1], n[2], n[3], n[4], n[5]};
  for (const PointForm* form : point_forms()) {
    SCOPED_TRACE(form->name);
    Point out{};
    form->scalarmul(out.data(), one.data(), pt.data());
    EXPECT_EQ(out, pt);
    form->scalarmul(out.data(), n_plus_1.data(), pt.data());
    EXPECT_EQ(out, pt);
    form->scalarmul(out.data(), zero.data(), pt.data());
    EXPECT_EQ(out, Point{});
    form->scalarmul(out.data(), n.data(), pt.data());
    EXPECT_EQ(out, Point{});
    // -P: the same X/Z² and the negated Y/Z³, checked through the addition (P + (-P) has Z = 0).
    form->scalarmul(out.data(), n_minus_1.data(), pt.data());
    Point sum{};
    form->add(sum.data(), out.data(), pt.data());
    EXPECT_EQ(Fe(), (Fe{sum[12], sum[13], sum[14], sum[15], sum[16], sum[17]}));
    EXPECT_NE(out[12] | out[13] | out[14] | out[15] | out[16] | out[17], 0u);
    Point inf = pt;
    for (int i = 12; i < 18; i++) inf[i] = 0;
    for (const Fe& k : {one, n_minus_1, Fe{~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull}}) {
      form->scalarmul(out.data(), k.data(), inf.data());
      EXPECT_EQ(out, Point{});
    }
  }
}

// Wycheproof's ECDH vectors for P-384, valid cases end to end: the peer point into Montgomery
// form, the scalar multiplication, the inverse of Z, x = X·Z^-2 out of Montgomery form.
TEST(VerifiedP384ScalarMul, WycheproofEcdhEndToEnd) {
  const auto doc = tessil_test::read_wycheproof("ecdh_secp384r1_test.json");
  ASSERT_FALSE(doc.is_discarded());
  // Every valid case's peer key is an uncompressed point in a 120-byte SubjectPublicKeyInfo.
  const std::string spki_prefix = "3076301006072a8648ce3d020106052b8104002203620004";
  std::ostringstream text;
  for (const auto& group : doc["testGroups"]) {
    for (const auto& t : group["tests"]) {
      if (t["result"] != "valid") continue;
      const std::string pub = t["public"];
      ASSERT_EQ(pub.substr(0, spki_prefix.size()), spki_prefix) << t["tcId"];
      ASSERT_EQ(pub.size(), spki_prefix.size() + 192);
      text << t["tcId"] << ' ' << std::string(t["private"]) << ' '
           << pub.substr(spki_prefix.size(), 96) << ' ' << pub.substr(spki_prefix.size() + 96)
           << ' ' << std::string(t["shared"]) << '\n';
    }
  }
  std::istringstream in(text.str());
  std::string id, d, x, y, shared;
  size_t n = 0;
  while (in >> id >> d >> x >> y >> shared) {
    const Fe k = from_hex<6>(d), want = from_hex<6>(shared);
    const Fe ax = from_hex<6>(x), ay = from_hex<6>(y);
    for (const PointForm* form : point_forms()) {
      Point pt{}, out{};
      bignum_tomont_p384_alt(pt.data(), ax.data());
      bignum_tomont_p384_alt(pt.data() + 6, ay.data());
      pt[12] = montgomery_one_p384[0], pt[13] = montgomery_one_p384[1], pt[14] = montgomery_one_p384[2];
      form->scalarmul(out.data(), k.data(), pt.data());
      Fe zi{}, zi2{}, xm{}, xa{};
      bignum_montinv_p384(zi.data(), out.data() + 12);
      bignum_montsqr_p384_alt(zi2.data(), zi.data());
      bignum_montmul_p384_alt(xm.data(), out.data(), zi2.data());
      bignum_deamont_p384_alt(xa.data(), xm.data());
      EXPECT_EQ(xa, want) << "tcId " << id << " " << form->name;
    }
    n++;
  }
  EXPECT_GT(n, 700u);
}

TEST(VerifiedP384ScalarMul, FormsEqualOnRandomInputs) {
  TESSIL_REQUIRE_CPU(tessil_test::kBMI2, tessil_test::kADX);
  std::mt19937_64 rng(3841);
  // Points: multiples of a fixed point by the routine itself, so every input is on the curve.
  Point base{};
  const std::string g = tessil_test::python_output(
      std::string(kPyPrelude) + "print(hpt(*to_montj(pub(3), 99)))\n", "");
  base = from_hex<18>(g);
  for (int i = 0; i < 40; i++) {
    Fe k{};
    for (auto& l : k) l = rng();
    Point a{}, b{};
    p384_montjscalarmul(a.data(), k.data(), base.data());
    p384_montjscalarmul_alt(b.data(), k.data(), base.data());
    ASSERT_EQ(a, b) << hx(k);
    Point s1{}, s2{};
    p384_montjadd(s1.data(), a.data(), base.data());
    p384_montjadd_alt(s2.data(), a.data(), base.data());
    ASSERT_EQ(s1, s2) << hx(k);
    base = a;
  }
}

TEST(DispatchVerifiedP384, ScalarMulSelectorEqualsTheRoutine) {
  const std::string g = tessil_test::python_output(
      std::string(kPyPrelude) + "print(hpt(*to_montj(pub(11), 5)))\n", "");
  const Point pt = from_hex<18>(g);
  const Fe k{0x0123456789abcdef, 0xfedcba9876543210, 0xffffffffffffffff, 0, 1, 0x8000000000000000};
  Point a{}, b{}, want{};
  p384_montjscalarmul_selector(a.data(), k.data(), pt.data());
  p384_montjscalarmul_selector(b.data(), k.data(), pt.data());
  p384_montjscalarmul_alt(want.data(), k.data(), pt.data());
  EXPECT_EQ(a, want);
  EXPECT_EQ(b, want);
}

size_t g_wiped_bytes = 0, g_nonzero_bytes = 0;
struct CheckWiped {
  static void wiped(const void* area, size_t n) {
    const auto* b = static_cast<const volatile uint8_t*>(area);
    g_wiped_bytes += n;
    for (size_t i = 0; i < n; i++) g_nonzero_bytes += b[i] != 0;
  }
};

// The recoded scalar, the table and the accumulator are wiped before return (test-build hook:
// the same template with a hook that reads the area back).
TEST(VerifiedP384ScalarMul, WorkingAreaIsZeroAfterReturn) {
  g_wiped_bytes = g_nonzero_bytes = 0;
  const std::string g = tessil_test::python_output(
      std::string(kPyPrelude) + "print(hpt(*to_montj(pub(13), 77)))\n", "");
  const Point pt = from_hex<18>(g);
  const Fe k{0xdeadbeef, 0x12345678, 3, 4, 5, 6};
  Point a{}, want{};
  tessil::p384_alt::montjscalarmul<CheckWiped>(a.data(), k.data(), pt.data());
  p384_montjscalarmul_alt(want.data(), k.data(), pt.data());
  EXPECT_EQ(a, want);
  EXPECT_GE(g_wiped_bytes, 16u * 18 * 8);
  EXPECT_EQ(g_nonzero_bytes, 0u);
}

// Secret scalars and points under memcheck; equal instruction counts for four scalar/point sets
// under callgrind.
TEST(ConstantTimeVerifiedP384, ScalarMulAndAddition) {
  const Point pt = [] {
    const std::string g = tessil_test::python_output(
        std::string(kPyPrelude) + "print(hpt(*to_montj(pub(5), 3)))\n", "");
    return from_hex<18>(g);
  }();
  const Fe n{n_384[0], n_384[1], n_384[2], n_384[3], n_384[4], n_384[5]};
  const Fe scalars[4] = {Fe{}, Fe{n[0] - 1, n[1], n[2], n[3], n[4], n[5]},
                         Fe{~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull},
                         Fe{0x0123456789abcdef, 0x1111, 0x8000000000000000, 7, 0, 0x42}};
  Point points[4] = {pt, pt, pt, Point{}};
  for (int i = 0; i < 6; i++) points[2][12 + i] = 0;  // at infinity
  for (int s = 0; s < 4; s++) {
    if (!tessil_test::ct_input_selected(s)) continue;
    for (const PointForm* form : point_forms()) {
      Fe k = scalars[s];
      Point p = points[s], out{}, sum{};
      tessil_test::ct_secret(k.data(), sizeof k);
      tessil_test::ct_secret(p.data(), sizeof p);
      form->scalarmul(out.data(), k.data(), p.data());
      form->add(sum.data(), out.data(), p.data());
      tessil_test::ct_public(out.data(), sizeof out);
      tessil_test::ct_public(sum.data(), sizeof sum);
      tessil_test::ct_public(k.data(), sizeof k);
      tessil_test::ct_public(p.data(), sizeof p);
    }
  }
}

}  // namespace
