/*
 * Checks the modular inverses for four primes at three levels: whole results, the matrix of one
 * batch of divsteps, and the state at the last batch. The table kMembers drives the whole-result
 * tests, which write one text row per call and leave the arithmetic to a python script working on
 * plain integers. The batch tests call divstep directly, one by replaying single steps in python,
 * the other by passing a checking hook into divstep::invert. The last test marks the inputs as
 * secret before calling each routine and makes them public again before results are compared.
 */
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/divstep.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tessil/test/verified.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/curve25519/bignum_p25519.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

namespace {

using namespace tessil;
using tessil_test::Limbs;
using tessil_test::limbs_hex;

// A routine takes k limbs, lowest first, and writes k limbs; x need not be reduced.
struct Member {
  const char* name;
  size_t k;
  const uint64_t* p;
  void (*fn)(uint64_t*, const uint64_t*);
};

// The names are the keys of `mods` in kOracle, so a new row needs an entry there with its scale. A
// Montgomery inverse has scale 2^(128·k), so k = 4 gives 2^512 and k = 6 gives 2^768; the two
// plain inverses have scale 1.
const Member kMembers[] = {
    {"p256", 4, p_256, bignum_montinv_p256},
    {"p384", 6, p_384, bignum_montinv_p384},
    {"p521", 9, p_521, bignum_inv_p521},
    {"p25519", 4, p_25519, inv_p25519_alt},
};

// Each line "<member> <z> <x>": z must be scale·x^-1 mod p, or 0 for x ≡ 0.
const char* kOracle = R"PY(
import sys
p256 = 2**256 - 2**224 + 2**192 + 2**96 - 1
p384 = 2**384 - 2**128 - 2**96 + 2**32 - 1
mods = {'p256': (p256, 2**512), 'p384': (p384, 2**768), 'p521': (2**521 - 1, 1),
        'p25519': (2**255 - 19, 1)}
checked = failed = 0
for line in open(sys.argv[1]):
    f = line.split()
    if not f:
        continue
    p, scale = mods[f[0]]
    z, x = int(f[1], 16), int(f[2], 16)
    want = 0 if x % p == 0 else scale * pow(x, -1, p) % p
    checked += 1
    if z != want:
        failed += 1
        if failed <= 10:
            print('FAIL', line.strip(), hex(want))
print('checked', checked, 'failed', failed)
)PY";

TEST(VerifiedInverse, EveryMemberAgainstTheOracle) {
  constexpr size_t kPerMember = 100000;
  std::ostringstream lines;
  size_t count = 0;
  for (const Member& m : kMembers) {
    const Limbs p(m.p, m.p + m.k);
    const auto values = tessil_test::adversarial_values(p, kPerMember, 0x1d1ff + m.k);
    for (const Limbs& x : values) {
      Limbs z(m.k);
      m.fn(z.data(), x.data());
      lines << m.name << ' ' << limbs_hex(z) << ' ' << limbs_hex(x) << '\n';
      // Counted row by row, so the figure handed to run_oracle holds whatever number of values the
      // generator returns.
      count++;
    }
  }
  tessil_test::run_oracle(kOracle, lines.str(), count);
}

TEST(VerifiedInverse, EdgeRowsAndInPlace) {
  for (const Member& m : kMembers) {
    SCOPED_TRACE(m.name);
    const Limbs zero(m.k, 0), p(m.p, m.p + m.k);
    // The 7s make a routine that returns without writing z fail the first comparison.
    Limbs z(m.k, 7);
    m.fn(z.data(), zero.data());
    EXPECT_EQ(z, zero);
    // p itself is an unreduced 0 and must give 0, not a failure or p.
    m.fn(z.data(), p.data());
    EXPECT_EQ(z, zero);
    // In place equals separate arrays.
    const auto values = tessil_test::adversarial_values(p, 40, 3);
    for (const Limbs& x : values) {
      Limbs sep(m.k), same = x;
      m.fn(sep.data(), x.data());
      // The output overwrites the input here, so this holds only if x is not read again after z is
      // written.
      m.fn(same.data(), same.data());
      EXPECT_EQ(same, sep) << limbs_hex(x);
    }
  }
  // The Montgomery form of 1 is its own Montgomery inverse; 1 gives R^2 mod p.
  uint64_t z4[4], z6[6];
  // With R = 2^256 the routine returns R^2·x^-1, so x = R gives R^2·R^-1 = R.
  bignum_montinv_p256(z4, montgomery_one_p256);
  EXPECT_EQ(limbs_hex(z4, 4), limbs_hex(montgomery_one_p256, 4));
  bignum_montinv_p384(z6, montgomery_one_p384);
  EXPECT_EQ(limbs_hex(z6, 6), limbs_hex(montgomery_one_p384, 6));
  const uint64_t one4[4] = {1, 0, 0, 0};
  bignum_montinv_p256(z4, one4);
  // 2^512 mod p_256
  EXPECT_EQ(limbs_hex(z4, 4), "00000004fffffffdfffffffffffffffefffffffbffffffff0000000000000003");
  // bignum_inv_p521(2) = 2^520.
  uint64_t two9[9] = {2}, z9[9];
  // 2·2^520 = 2^521, which is 1 mod 2^521 - 1. Bit 520 is bit 8 of limb 8, hence 0x100 followed by
  // eight zero limbs.
  bignum_inv_p521(z9, two9);
  EXPECT_EQ(limbs_hex(z9, 9), "0000000000000100" + std::string(128, '0'));
  // inv_p25519(2^256 - 1) = 37^-1 mod p.
  const uint64_t ones[4] = {~0ull, ~0ull, ~0ull, ~0ull};
  uint64_t inv[4];
  // 2^256 - 1 = 2·(2^255 - 19) + 37, so this input also shows that values above p are accepted.
  inv_p25519_alt(inv, ones);
  EXPECT_EQ(limbs_hex(inv, 4), "5d67c8a60dd67c8a60dd67c8a60dd67c8a60dd67c8a60dd67c8a60dd67c8a600");
}

// The batch matrix against 59 direct big-integer divsteps in python: E·(f, g) = -2^59·(f59, g59)
// with every |e| at most 2^59, and the same d afterwards.
TEST(VerifiedInverse, BatchMatrixEqualsFiftyNineDivsteps) {
  std::mt19937_64 rng(59);
  std::ostringstream lines;
  constexpr int kCases = 3000;
  for (int i = 0; i < kCases; i++) {
    // f odd; g any; d odd and small, as the algorithm leaves it between batches.
    const uint64_t f_words[2] = {rng() | 1, rng()};
    uint64_t g_words[2] = {rng(), rng()};
    if (i % 7 == 0) g_words[0] &= ~0xffffull;  // many even steps
    // With g = 0 each of the 59 steps takes the even branch and f never changes.
    if (i % 11 == 0) g_words[0] = 0, g_words[1] = 0;
    // Odd values from -299 to 301; the cast comes before the subtraction so that the result can be
    // negative.
    const int64_t d0 = static_cast<int64_t>(rng() % 301) * 2 - 299;
    int64_t d = d0;
    // Only the low limbs go in, since 59 steps branch on d and on the low 59 bits of f and g. The
    // python side applies the matrix to the full 128-bit values. d is updated in place, which is
    // why d0 is kept for the row.
    const divstep::Matrix e = divstep::batch_matrix(f_words[0], g_words[0], d);
    lines << limbs_hex(f_words, 2) << ' ' << limbs_hex(g_words, 2) << ' ' << d0 << ' ' << e.e00
          << ' ' << e.e01 << ' ' << e.e10 << ' ' << e.e11 << ' ' << d << '\n';
  }
  // One step by hand: d = 1, f = 3, g = 5 has d > 0 and g odd, giving d = 1, f = 5, g = (5 - 3) /
  // 2 = 1. f stays odd, so g - f and g + f are even whenever they are halved and // is exact for
  // negative values too.
  const std::string script = R"PY(
import sys
checked = failed = 0
for line in open(sys.argv[1]):
    a = line.split()
    f, g = int(a[0], 16), int(a[1], 16)
    f0, g0 = f, g
    d = int(a[2])
    e00, e01, e10, e11, dout = map(int, a[3:])
    for _ in range(59):
        if d > 0 and g & 1:
            d, f, g = 2 - d, g, (g - f) // 2
        elif g & 1:
            d, f, g = d + 2, f, (g + f) // 2
        else:
            d, f, g = d + 2, f, g // 2
    ok = (e00 * f0 + e01 * g0 == -2**59 * f and e10 * f0 + e11 * g0 == -2**59 * g
          and max(abs(e00), abs(e01), abs(e10), abs(e11)) <= 2**59 and d == dout)
    checked += 1
    if not ok:
        failed += 1
        if failed <= 10:
            print('FAIL', line.strip())
print('checked', checked, 'failed', failed)
)PY";
  tessil_test::run_oracle(script, lines.str(), kCases);
}

// The test-build hook: after the last batch, the matrix that is applied only to u takes g to 0,
// and f to ±1 (±p for an input that is 0 mod p), for every member, on the adversarial inputs.
int g_hook_calls = 0;
// Both counters are globals because the hook is a static function with no object to hold them.
int g_hook_failures = 0;
// Passed to divstep::invert as its second template argument. M supplies the modulus p and its limb
// count K; N, the length of f and g, must be at least K for the copy of p below.
template <class M>
struct CheckLastBatch {
  template <int N>
  static void last_batch(const uint64_t* f, const uint64_t* g, const divstep::Matrix& e) {
    g_hook_calls++;
    uint64_t ng[N + 1], nf[N + 1];
    // f and g are signed N-limb numbers, so their top limbs give the sign masks that combine needs
    // to extend them to N + 1 limbs.
    const uint64_t fs = divstep::sign_mask(f[N - 1]), gs = divstep::sign_mask(g[N - 1]);
    divstep::combine<N>(ng, e.e10, f, fs, e.e11, g, gs);
    divstep::combine<N>(nf, e.e00, f, fs, e.e01, g, gs);
    bool g_zero = true;
    for (int i = 0; i < N + 1; i++) g_zero = g_zero && ng[i] == 0;
    // nf = -2^59·f_new: compare with ±2^59 and ±2^59·p.
    uint64_t one[N] = {1}, p[N] = {};
    // p is widened with zero limbs to length N and is therefore non-negative, which allows the
    // sign mask 0 below.
    for (int i = 0; i < M::K; i++) p[i] = M::p[i];
    bool f_unit = false;
    for (const uint64_t* c : {static_cast<const uint64_t*>(one), static_cast<const uint64_t*>(p)}) {
      for (int64_t sign : {int64_t{1}, int64_t{-1}}) {
        uint64_t want[N + 1], zero[N] = {};
        // want = ±2^59·c, with a zero second term. For f_new = 1 the match is at sign -1, because
        // the matrix carries the factor -2^59.
        divstep::combine<N>(want, sign << 59, c, 0, 0, zero, 0);
        f_unit = f_unit || std::equal(want, want + N + 1, nf);
      }
    }
    // f ends as plus or minus the gcd of p and x: 1 for an invertible x, p for x ≡ 0. The hook
    // accepts both for any input and does not check which one belongs to x.
    if (!g_zero || !f_unit) {
      g_hook_failures++;
      ADD_FAILURE() << "f " << limbs_hex(f, N) << " g " << limbs_hex(g, N);
    }
  }
};

template <class M>
void check_member(const Limbs& p, size_t count) {
  for (const Limbs& x : tessil_test::adversarial_values(p, count, 2 + M::K)) {
    uint64_t z[M::K];
    // z is dropped; the checks happen inside the hook.
    divstep::invert<M, CheckLastBatch<M>>(z, x.data());
  }
}

TEST(VerifiedInverse, GIsZeroAfterTheLastBatch) {
  g_hook_calls = g_hook_failures = 0;
  check_member<divstep::P256Inverse>(Limbs(p_256, p_256 + 4), 3000);
  check_member<divstep::P384Inverse>(Limbs(p_384, p_384 + 6), 3000);
  check_member<divstep::P521Inverse>(Limbs(p_521, p_521 + 9), 3000);
  check_member<divstep::P25519Inverse>(Limbs(p_25519, p_25519 + 4), 3000);
  // 4 members times 3000 inputs, one call per inversion. Without this count a hook that never ran
  // would pass with zero failures.
  EXPECT_EQ(g_hook_calls, 12000);
  EXPECT_EQ(g_hook_failures, 0);
}

TEST(VerifiedInverse, BothFormsOfTheCurve25519InverseEqual) {
  TESSIL_REQUIRE_CPU(tessil_test::kBMI2, tessil_test::kADX);
  const Limbs p(p_25519, p_25519 + 4);
  for (const Limbs& x : tessil_test::adversarial_values(p, 5000, 11)) {
    uint64_t a[4], b[4];
    inv_p25519(a, x.data());
    inv_p25519_alt(b, x.data());
    ASSERT_EQ(limbs_hex(a, 4), limbs_hex(b, 4)) << limbs_hex(x);
  }
}

TEST(ConstantTimeVerifiedInverse, EveryMember) {
  // Each member takes the first k limbs. The top limb 0x1ff of the last row reaches only p521 and
  // keeps that value below 2^521.
  const Limbs inputs[4] = {
      Limbs(9, 0),
      Limbs(9, ~0ull),
      {2, 0, 0, 0, 0, 0, 0, 0, 0},
      {0x0123456789abcdef, 0xfedcba9876543210, 0x1111111111111111, 0x7777777777777777,
       0xdeadbeefdeadbeef, 0x8000000000000000, 1, 0x5555555555555555, 0x1ff},
  };
  for (int s = 0; s < 4; s++) {
    if (!tessil_test::ct_input_selected(s)) continue;
    for (const Member& m : kMembers) {
      Limbs x(inputs[s].begin(), inputs[s].begin() + m.k), z(m.k);
      tessil_test::ct_secret(x.data(), 8 * m.k);
      m.fn(z.data(), x.data());
      tessil_test::ct_public(z.data(), 8 * m.k);
      tessil_test::ct_public(x.data(), 8 * m.k);
    }
    // The MULX form is not in kMembers, so it gets its own run, and only where the CPU can execute
    // it.
    if (tessil_test::mulx_runnable()) {
      Limbs x(inputs[s].begin(), inputs[s].begin() + 4), z(4), ref(4);
      tessil_test::ct_secret(x.data(), 32);
      inv_p25519(z.data(), x.data());
      tessil_test::ct_public(z.data(), 32);
      tessil_test::ct_public(x.data(), 32);
      // x is public again by now, so the reference inverse runs on unmarked data; z must be public
      // too before EXPECT_EQ branches on it.
      inv_p25519_alt(ref.data(), x.data());
      EXPECT_EQ(z, ref);
    }
  }
}

}  // namespace
