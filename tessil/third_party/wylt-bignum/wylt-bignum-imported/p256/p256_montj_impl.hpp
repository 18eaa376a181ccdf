// The P-256 Montgomery-Jacobian point operations and scalar multiplication, written once for
// both forms. The including unit defines TESSIL_P256_STEPS (p256_alt or p256_adx) and
// TESSIL_P256_ATTR (its function attributes), then includes this file, which defines the
// operations with internal linkage inside that namespace.
//
// Points are X, Y, Z (4 limbs each, Montgomery form, reduced); Z = 0 is the point at infinity.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/internal.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/conventions.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {
namespace TESSIL_P256_STEPS {

// p3 = p1 + p2: 23 fixed steps, then the choice by masks (only Z2 zero gives p1, only Z1 zero
// p2, limb for limb; otherwise the formula). Equal finite inputs give (0, 0, 0); p1 = -p2 gives
// Z3 = 0. p3 is written after the last read of the inputs.
[[gnu::always_inline, maybe_unused]] TESSIL_P256_ATTR static inline void montjadd(
    uint64_t p3[12], const uint64_t p1[12], const uint64_t p2[12]) {
  uint64_t a1[4], a2[4], c1[4], c2[4], u1[4], u2[4], s1[4], s2[4], h[4], k[4], hh[4], kk[4],
      v1[4], v2[4], t[4], hhh[4], zh[4], x3[4], w[4], sh[4], z3[4], kw[4], y3[4];
  const uint64_t* x1 = p1;
  const uint64_t* y1 = p1 + 4;
  const uint64_t* z1 = p1 + 8;
  const uint64_t* x2 = p2;
  const uint64_t* y2 = p2 + 4;
  const uint64_t* z2 = p2 + 8;
  psqr(a1, z1);          // 1
  psqr(a2, z2);          // 2
  montmul(c1, y1, z2);   // 3
  montmul(c2, z1, y2);   // 4
  montmul(u2, x2, a1);   // 5
  montmul(u1, x1, a2);   // 6
  montmul(s2, a1, c2);   // 7
  montmul(s1, a2, c1);   // 8
  sub(h, u2, u1);        // 9
  sub(k, s2, s1);        // 10
  psqr(hh, h);           // 11
  montsqr(kk, k);        // 12
  montmul(v1, u1, hh);   // 13
  montmul(v2, u2, hh);   // 14
  sub(t, kk, v1);        // 15
  sub(hhh, v2, v1);      // 16
  montmul(zh, z1, h);    // 17
  sub(x3, t, v2);        // 18
  sub(w, v1, x3);        // 19
  montmul(sh, s1, hhh);  // 20
  montmul(z3, z2, zh);   // 21
  montmul(kw, k, w);     // 22
  sub(y3, kw, sh);       // 23
  const uint64_t f1 = nonzero(z1), f2 = nonzero(z2);
  const uint64_t take1 = mask_of(f1 & (1 ^ f2)), take2 = mask_of(f2 & (1 ^ f1));
  const uint64_t keep = ~(take1 | take2);
  auto choose = [&](uint64_t out[4], const uint64_t f[4], const uint64_t a[4], const uint64_t b[4])
      __attribute__((always_inline)) {
    out[0] = (f[0] & keep) | (a[0] & take1) | (b[0] & take2);
    out[1] = (f[1] & keep) | (a[1] & take1) | (b[1] & take2);
    out[2] = (f[2] & keep) | (a[2] & take1) | (b[2] & take2);
    out[3] = (f[3] & keep) | (a[3] & take1) | (b[3] & take2);
  };
  choose(zh, z3, z1, z2);
  choose(t, x3, x1, x2);
  choose(w, y3, y1, y2);
  store_4(p3, t);
  store_4(p3 + 4, w);
  store_4(p3 + 8, zh);
}

// p3 = 2·p1 by the a = -3 doubling in 16 fixed steps (full squares in both forms). The input is
// last read in step 7; the output is written Z, X, Y.
[[gnu::always_inline, maybe_unused]] TESSIL_P256_ATTR static inline void montjdouble(
    uint64_t p3[12], const uint64_t p1[12]) {
  uint64_t zz[4], yy[4], xmz[4], xpz[4], m[4], ypz[4], xyy[4], m2[4], ypz2[4], d[4], u[4],
      y4[4], dm[4];
  const uint64_t* x1 = p1;
  const uint64_t* y1 = p1 + 4;
  const uint64_t* z1 = p1 + 8;
  montsqr(zz, z1);              // 1
  montsqr(yy, y1);              // 2
  sub(xmz, x1, zz);             // 3
  add_carry_only(xpz, x1, zz);  // 4
  montmul(m, xmz, xpz);         // 5
  add(ypz, y1, z1);             // 6
  montmul(xyy, x1, yy);         // 7
  montsqr(m2, m);               // 8
  montsqr(ypz2, ypz);           // 9
  cmsub_12_9(d, xyy, m2);       // 10
  sub(u, ypz2, zz);             // 11
  montsqr(y4, yy);              // 12
  montmul(dm, m, d);            // 13
  sub(p3 + 8, u, yy);           // 14: Z3
  cmsub_4_1(p3, xyy, d);        // 15: X3
  cmsub_3_8(p3 + 4, dm, y4);    // 16: Y3
}

// The scalar multiplication's private copies (one each per form).
[[gnu::noinline, maybe_unused]] TESSIL_P256_ATTR static void double_copy(uint64_t p3[12],
                                                                         const uint64_t p1[12]) {
  montjdouble(p3, p1);
}
[[gnu::noinline, maybe_unused]] TESSIL_P256_ATTR static void add_copy(uint64_t p3[12],
                                                                      const uint64_t p1[12],
                                                                      const uint64_t p2[12]) {
  montjadd(p3, p1, p2);
}

// Called with the working area after it has been wiped; the tests pass a hook that checks it.
struct NoStackHook {
  static void wiped(const void*, size_t) {}
};

// The recoding bias: 8 in each of the 63 hexadecimal digits below the top one.
inline constexpr uint64_t kRecodeBias[4] = {0x8888888888888888, 0x8888888888888888,
                                            0x8888888888888888, 0x0888888888888888};

// sel = entry a (1 to 8) of the table, or (0, 0, 0) for a = 0: every limb of every entry read.
[[gnu::always_inline, maybe_unused]] TESSIL_P256_ATTR static inline void lookup(
    uint64_t sel[12], const uint64_t tab[8][12], uint64_t a) {
  for (size_t i = 0; i < 12; i++) sel[i] = 0;
  for (uint64_t j = 1; j <= 8; j++) {
    const uint64_t m = constant_time_eq_w(a, j);
    for (size_t i = 0; i < 12; i++) sel[i] |= tab[j - 1][i] & m;
  }
}

// res = (k mod n_256)·P for any 4-limb k and a Montgomery-Jacobian point P with reduced
// coordinates. k is reduced once, folded to n - k with the point negated when bit 255 is set
// (so k2 < 2^255 and the top digit is at most 8), recoded as T = k2 + B into a top digit and 63
// signed digits in [-8, 7]; a table of 1·P' to 8·P'; 256 doublings, 66 additions, 64 lookups,
// the same for every input. Inputs are copied first (res may be the point); the working area is
// wiped before return.
template <class StackHook = NoStackHook>
TESSIL_P256_ATTR static void montjscalarmul(uint64_t res[12], const uint64_t scalar[4],
                                            const uint64_t point[12]) {
  struct Work {
    uint64_t k[4], d[4], neg[4], acc[12], sel[12], tab[8][12];
  } work;
  uint64_t* k = work.k;
  load_4(k, scalar);
  for (size_t i = 0; i < 12; i++) work.tab[0][i] = point[i];
  // k1 = k - n unless that borrows.
  load_4(work.d, k);
  const uint64_t keep = mask_of(sub_4(work.d, n_256, ~uint64_t{0}));
  for (size_t i = 0; i < 4; i++) k[i] = (k[i] & keep) | (work.d[i] & ~keep);
  // The fold at bit 255: k2 = n - k1 and P' = -P (a zero Y stays zero).
  const uint64_t fold = mask_of(k[3] >> 63);
  load_4(work.d, n_256);
  sub_4(work.d, k, ~uint64_t{0});
  for (size_t i = 0; i < 4; i++) k[i] = (work.d[i] & fold) | (k[i] & ~fold);
  neg(work.neg, work.tab[0] + 4);
  for (size_t i = 0; i < 4; i++) {
    work.tab[0][4 + i] = (work.neg[i] & fold) | (work.tab[0][4 + i] & ~fold);
  }
  // T = k2 + B (below 2^255 + 2^252: nothing carries out).
  add_4(k, kRecodeBias, ~uint64_t{0});
  // Entry 2j is the double of entry j, entry 2j + 1 entry 2j plus entry 1.
  for (size_t e = 2; e <= 8; e++) {
    if (e % 2 == 0) {
      double_copy(work.tab[e - 1], work.tab[e / 2 - 1]);
    } else {
      add_copy(work.tab[e - 1], work.tab[e - 2], work.tab[0]);
    }
  }
  lookup(work.acc, work.tab, k[3] >> 60);
  for (size_t i = 63; i-- > 0;) {
    double_copy(work.acc, work.acc);
    double_copy(work.acc, work.acc);
    double_copy(work.acc, work.acc);
    double_copy(work.acc, work.acc);
    // Digit i at bit 4·i, by a shift whose position depends on the iteration only.
    const uint64_t t = (k[i / 16] >> (4 * (i % 16))) & 15;
    const uint64_t d = t - 8;
    const uint64_t negative = mask_of(d >> 63);
    lookup(work.sel, work.tab, (d ^ negative) - negative);
    neg(work.neg, work.sel + 4);
    for (size_t l = 0; l < 4; l++) {
      work.sel[4 + l] = (work.neg[l] & negative) | (work.sel[4 + l] & ~negative);
    }
    add_copy(work.acc, work.acc, work.sel);
  }
  for (size_t i = 0; i < 12; i++) res[i] = work.acc[i];
  TESSIL_cleanse(&work, sizeof work);
  StackHook::wiped(&work, sizeof work);
}

}  // namespace TESSIL_P256_STEPS
}  // namespace
TESSIL_END_NAMESPACE
