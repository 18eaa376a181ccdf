// The P-384 Montgomery-Jacobian point operations, written once for both forms. The including
// unit defines TESSIL_P384_STEPS (the namespace of its field steps: p384_alt or p384_adx) and
// TESSIL_P384_ATTR (its function attributes), then includes this file, which defines the
// operations with internal linkage inside that namespace.
//
// Points are X, Y, Z (6 limbs each, Montgomery form, reduced); Z = 0 is the point at infinity.
// The curve is y^2 = x^3 - 3·x + b; the doubling relies on a = -3 and neither operation reads b.

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/internal.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/conventions.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {
namespace TESSIL_P384_STEPS {

// p3 = 2·p1 by the a = -3 Jacobian doubling in sixteen fixed steps (5 squares, 3 products):
// M = 3·(X^2 - Z^4) and S = 4·X·Y^2 give X3 = M^2 - 2·S, Y3 = M·(S - X3) - 8·Y^4, Z3 = 2·Y·Z.
// No special case: Z1 = 0 gives Z3 = 0 (so does Y1 = 0), and all zeros give all zeros. The input
// is last read in step 8, before the first write, so p3 may be p1.
[[gnu::always_inline, maybe_unused]] TESSIL_P384_ATTR static inline void montjdouble(
    uint64_t p3[18], const uint64_t p1[18]) {
  uint64_t zz[6], yy[6], xpz[6], xmz[6], m[6], ypz[6], m2[6], xyy[6], ypz2[6], d[6], u[6],
      y4[6], dm[6];
  const uint64_t* x1 = p1;
  const uint64_t* y1 = p1 + 6;
  const uint64_t* z1 = p1 + 12;
  montsqr(zz, z1);              // 1: Z1^2
  montsqr(yy, y1);              // 2: Y1^2
  add_carry_only(xpz, x1, zz);  // 3: X1 + Z1^2, possibly in [p, 2^384)
  sub(xmz, x1, zz);             // 4: X1 - Z1^2
  montmul(m, xmz, xpz);         // 5: X1^2 - Z1^4, reduced because xmz is
  add(ypz, y1, z1);             // 6: Y1 + Z1
  montsqr(m2, m);               // 7: m^2
  montmul(xyy, x1, yy);         // 8: X1·Y1^2
  montsqr(ypz2, ypz);           // 9: (Y1 + Z1)^2
  cmsub_12_9(d, xyy, m2);       // 10: 12·xyy - 9·m2
  sub(u, ypz2, zz);             // 11: (Y1 + Z1)^2 - Z1^2
  montsqr(y4, yy);              // 12: Y1^4
  sub(p3 + 12, u, yy);          // 13: Z3 = 2·Y1·Z1
  montmul(dm, d, m);            // 14: d·m
  cmsub_4_1(p3, xyy, d);        // 15: X3 = 4·xyy - d
  cmsub_3_8(p3 + 6, dm, y4);    // 16: Y3 = 3·dm - 8·y4
}

// p3 = p1 + p2 by the general Jacobian addition in 23 fixed steps (12 products, 4 squares, 7
// differences), then a choice by masks: only Z2 zero gives p1, only Z1 zero gives p2, limb for
// limb; otherwise the formula's triple. Z counts as zero when its six limbs are (Z = p does not).
// Equal finite inputs give the all-zero triple, not the double; p1 = -p2 gives Z3 = 0. psqr is
// the square of the three values that feed only products (the almost-Montgomery square in the
// MULX form). p3 is written only after the last read of p1 and p2, so it may be either.
[[gnu::always_inline, maybe_unused]] TESSIL_P384_ATTR static inline void montjadd(
    uint64_t p3[18], const uint64_t p1[18], const uint64_t p2[18]) {
  uint64_t a1[6], a2[6], c1[6], c2[6], u1[6], u2[6], s1[6], s2[6], h[6], k[6], hh[6], kk[6],
      v1[6], v2[6], t[6], hhh[6], zh[6], x3[6], w[6], sh[6], z3[6], kw[6], y3[6];
  const uint64_t* x1 = p1;
  const uint64_t* y1 = p1 + 6;
  const uint64_t* z1 = p1 + 12;
  const uint64_t* x2 = p2;
  const uint64_t* y2 = p2 + 6;
  const uint64_t* z2 = p2 + 12;
  psqr(a1, z1);         // 1: Z1^2
  psqr(a2, z2);         // 2: Z2^2
  montmul(c1, y1, z2);  // 3
  montmul(c2, z1, y2);  // 4
  montmul(u2, x2, a1);  // 5: X2·Z1^2
  montmul(u1, x1, a2);  // 6: X1·Z2^2
  montmul(s2, a1, c2);  // 7: Y2·Z1^3
  montmul(s1, a2, c1);  // 8: Y1·Z2^3
  sub(h, u2, u1);       // 9
  sub(k, s2, s1);       // 10
  psqr(hh, h);          // 11: H^2
  montsqr(kk, k);       // 12: K^2, feeds a difference
  montmul(v1, u1, hh);  // 13
  montmul(v2, u2, hh);  // 14
  sub(t, kk, v1);       // 15
  sub(hhh, v2, v1);     // 16: H^3
  montmul(zh, z1, h);   // 17
  sub(x3, t, v2);       // 18
  sub(w, v1, x3);       // 19
  montmul(sh, s1, hhh); // 20
  montmul(z3, z2, zh);  // 21: Z1·Z2·H
  montmul(kw, k, w);    // 22
  sub(y3, kw, sh);      // 23
  // 24: the choice; Z first (parked in zh), then X and Y (in t and w), then p3.
  const uint64_t nz1 = nonzero(z1), nz2 = nonzero(z2);
  const uint64_t take1 = mask_of(nz1 & (1 ^ nz2)), take2 = mask_of(nz2 & (1 ^ nz1));
  const uint64_t keep = ~(take1 | take2);
  auto choose = [&](uint64_t out[6], const uint64_t f[6], const uint64_t a[6], const uint64_t b[6])
      __attribute__((always_inline)) {
    out[0] = (f[0] & keep) | (a[0] & take1) | (b[0] & take2);
    out[1] = (f[1] & keep) | (a[1] & take1) | (b[1] & take2);
    out[2] = (f[2] & keep) | (a[2] & take1) | (b[2] & take2);
    out[3] = (f[3] & keep) | (a[3] & take1) | (b[3] & take2);
    out[4] = (f[4] & keep) | (a[4] & take1) | (b[4] & take2);
    out[5] = (f[5] & keep) | (a[5] & take1) | (b[5] & take2);
  };
  choose(zh, z3, z1, z2);
  choose(t, x3, x1, x2);
  choose(w, y3, y1, y2);
  store_6(p3, t);
  store_6(p3 + 6, w);
  store_6(p3 + 12, zh);
}

// The scalar multiplication's private copies of the two operations (one each per form).
[[gnu::noinline, maybe_unused]] TESSIL_P384_ATTR static void double_copy(uint64_t p3[18], const uint64_t p1[18]) {
  montjdouble(p3, p1);
}
[[gnu::noinline, maybe_unused]] TESSIL_P384_ATTR static void add_copy(uint64_t p3[18], const uint64_t p1[18],
                                                        const uint64_t p2[18]) {
  montjadd(p3, p1, p2);
}

// Called with the scalar multiplication's working area after it has been wiped; the tests pass
// a hook that checks it is all zero, the library passes this one.
struct NoStackHook {
  static void wiped(const void*, size_t) {}
};

// The recoding bias: 16 in each of the 76 five-bit windows of bits 0 to 379.
inline constexpr uint64_t kRecodeBias[6] = {0x0842108421084210, 0x1084210842108421,
                                            0x2108421084210842, 0x4210842108421084,
                                            0x8421084210842108, 0x0842108421084210};

// sel = entry a of the table (1 to 16), or the all-zero triple for a = 0: every limb of every
// entry is read, X and Z in one pass and Y in a second, and kept by masks. The selection is
// gathered in SSE2 registers (two limbs each, part of the base instruction set), not in memory.
[[gnu::always_inline, maybe_unused]] TESSIL_P384_ATTR static inline void lookup(uint64_t sel[18],
                                                                  const uint64_t tab[16][18],
                                                                  uint64_t a) {
  auto load = [](const uint64_t* p) __attribute__((always_inline)) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  auto store = [](uint64_t* p, __m128i v) __attribute__((always_inline)) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  };
  __m128i xz[6], y[3];
  for (auto& v : xz) v = _mm_setzero_si128();
  for (auto& v : y) v = _mm_setzero_si128();
  for (uint64_t j = 1; j <= 16; j++) {
    const __m128i m = _mm_set1_epi64x(static_cast<long long>(constant_time_eq_w(a, j)));
    const uint64_t* e = tab[j - 1];
#pragma GCC unroll 3
    for (size_t i = 0; i < 3; i++) {
      xz[i] = _mm_or_si128(xz[i], _mm_and_si128(load(e + 2 * i), m));
      xz[3 + i] = _mm_or_si128(xz[3 + i], _mm_and_si128(load(e + 12 + 2 * i), m));
    }
  }
  for (uint64_t j = 1; j <= 16; j++) {
    const __m128i m = _mm_set1_epi64x(static_cast<long long>(constant_time_eq_w(a, j)));
    const uint64_t* e = tab[j - 1];
#pragma GCC unroll 3
    for (size_t i = 0; i < 3; i++) y[i] = _mm_or_si128(y[i], _mm_and_si128(load(e + 6 + 2 * i), m));
  }
  for (size_t i = 0; i < 3; i++) {
    store(sel + 2 * i, xz[i]);
    store(sel + 6 + 2 * i, y[i]);
    store(sel + 12 + 2 * i, xz[3 + i]);
  }
}

// res = (k mod n_384)·P for any 6-limb scalar k and a Montgomery-Jacobian point P (reduced
// coordinates, not checked to lie on the curve; its caller validates peer points). Signed 5-bit
// windows: t = (k mod n) + B gives a top digit (bits 380 to 384, 0 to 16) and 76 digits w - 16 in
// [-16, 15]; a table of 1·P to 16·P; 388 doublings, 83 additions and 77 full-scan lookups,
// the same for every input. Both inputs are copied before anything else, so res may be either;
// the working area is wiped before return.
template <class StackHook = NoStackHook>
TESSIL_P384_ATTR static void montjscalarmul(uint64_t res[18], const uint64_t scalar[6],
                                            const uint64_t point[18]) {
  struct Work {
    uint64_t k[6], d[6], acc[18], sel[18], neg[6], tab[16][18];
  } work;
  uint64_t* k = work.k;
  for (size_t i = 0; i < 6; i++) k[i] = scalar[i];
  for (size_t i = 0; i < 18; i++) work.tab[0][i] = point[i];
  // k mod n: k - n unless that borrows (one subtraction: k < 2^384 < 2·n).
  load_6(work.d, k);
  const uint64_t keep = mask_of(sub_6(work.d, n_384, 0));
  for (size_t i = 0; i < 6; i++) k[i] = (k[i] & keep) | (work.d[i] & ~keep);
  // Entry 2j is the double of entry j, entry 2j + 1 entry 2j plus entry 1.
  for (size_t e = 2; e <= 16; e++) {
    if (e % 2 == 0) {
      double_copy(work.tab[e - 1], work.tab[e / 2 - 1]);
    } else {
      add_copy(work.tab[e - 1], work.tab[e - 2], work.tab[0]);
    }
  }
  // t = k + B; the top digit is the carry and the top four bits; the rest moves up by 4 bits.
  const uint64_t carry = add_6(k, kRecodeBias, 0);
  const uint64_t top = (carry << 4) | (k[5] >> 60);
  k[5] = (k[5] << 4) | (k[4] >> 60);
  k[4] = (k[4] << 4) | (k[3] >> 60);
  k[3] = (k[3] << 4) | (k[2] >> 60);
  k[2] = (k[2] << 4) | (k[1] >> 60);
  k[1] = (k[1] << 4) | (k[0] >> 60);
  k[0] = k[0] << 4;
  lookup(work.acc, work.tab, top);
  for (uint64_t counter = 380; counter != 0;) {
    counter -= 5;
    double_copy(work.acc, work.acc);
    double_copy(work.acc, work.acc);
    double_copy(work.acc, work.acc);
    double_copy(work.acc, work.acc);
    double_copy(work.acc, work.acc);
    const uint64_t w = k[5] >> 59;
    k[5] = (k[5] << 5) | (k[4] >> 59);
    k[4] = (k[4] << 5) | (k[3] >> 59);
    k[3] = (k[3] << 5) | (k[2] >> 59);
    k[2] = (k[2] << 5) | (k[1] >> 59);
    k[1] = (k[1] << 5) | (k[0] >> 59);
    k[0] = k[0] << 5;
    // d = w - 16: negative when w < 16; the index is |d| (0 to 16).
    const uint64_t d = w - 16;
    const uint64_t negative = mask_of(d >> 63);
    lookup(work.sel, work.tab, (d ^ negative) - negative);
    // p - Y for a negative digit; neg leaves a zero Y zero (never p).
    neg(work.neg, work.sel + 6);
    for (size_t i = 0; i < 6; i++) {
      work.sel[6 + i] = (work.neg[i] & negative) | (work.sel[6 + i] & ~negative);
    }
    add_copy(work.acc, work.acc, work.sel);
  }
  for (size_t i = 0; i < 18; i++) res[i] = work.acc[i];
  TESSIL_cleanse(&work, sizeof work);
  StackHook::wiped(&work, sizeof work);
}

}  // namespace TESSIL_P384_STEPS
}  // namespace
TESSIL_END_NAMESPACE
