// The P-521 Jacobian point operations, written once for both forms. The including unit defines
// TESSIL_P521_STEPS (the namespace of its product and square: p521_alt or p521_adx) and
// TESSIL_P521_ATTR (its function attributes), then includes this file, which defines the
// operations with internal linkage inside that namespace.
//
// Points are X, Y, Z (9 limbs each, plain values); Z = 0 stands for the point at infinity. The
// curve is y^2 = x^3 - 3·x + b over p_521; the doubling relies on a = -3 and nothing reads b.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/internal.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p521/p521_steps.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {
namespace TESSIL_P521_STEPS {

// The weak product: the full product folded once, below 2p, not corrected.
[[gnu::always_inline, maybe_unused]] TESSIL_P521_ATTR static inline void weakmul(
    uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) {
  uint64_t P[17];
  product_17(P, x, y);
  p521::weak_fold_17(z, P);
}

// p3 = 2·p1 by the a = -3 Jacobian doubling in sixteen fixed steps (5 squares, a product, two
// weak products, 2 sums, 3 differences, 3 scaled differences): with m = X^2 - Z^4 (so M = 3·m)
// and xyy = X·Y^2, d = 12·xyy - 9·m^2, X3 = 4·xyy - d, Y3 = 3·d·m - 8·Y^4, Z3 = 2·Y·Z.
// Coordinates below 2^521 (p stands for 0); the output is reduced. The input is last read in
// step 8 and the output written in steps 13, 15 and 16, so p3 may overlap p1 in any way.
[[gnu::always_inline, maybe_unused]] TESSIL_P521_ATTR static inline void jdouble(
    uint64_t p3[27], const uint64_t p1[27]) {
  uint64_t zz[9], yy[9], xpzz[9], xmzz[9], m[9], ypz[9], mm[9], xyy[9], ypzsq[9], d[9], t[9],
      yyyy[9], dm[9];
  const uint64_t* x1 = p1;
  const uint64_t* y1 = p1 + 9;
  const uint64_t* z1 = p1 + 18;
  sqr(zz, z1);                          // 1
  sqr(yy, y1);                          // 2
  p521::add(xpzz, x1, zz);              // 3
  p521::sub(xmzz, x1, zz);              // 4
  mul(m, xmzz, xpzz);                   // 5
  p521::add(ypz, y1, z1);               // 6
  sqr(mm, m);                           // 7
  weakmul(xyy, yy, x1);                 // 8
  sqr(ypzsq, ypz);                      // 9
  p521::cmsub<12, 9>(d, xyy, mm);       // 10
  p521::sub(t, ypzsq, zz);              // 11
  sqr(yyyy, yy);                        // 12
  p521::sub(p3 + 18, t, yy);            // 13: Z3
  weakmul(dm, m, d);                    // 14
  p521::cmsub<4, 1>(p3, xyy, d);        // 15: X3
  p521::cmsub<3, 8>(p3 + 9, dm, yyyy);  // 16: Y3
}

// p3 = p1 + p2 for reduced coordinates in 23 fixed steps, then the choice by masks: only Z2 = 0
// gives p1, only Z1 = 0 gives p2, limb for limb; both zero give (0, 0, 0). No doubling case:
// equal points with non-zero Z give (0, 0, 0), opposite ones (r^2, -r^3, 0). Every read of p1 and
// p2 comes before the first write, so p3 may be either.
[[gnu::always_inline, maybe_unused]] TESSIL_P521_ATTR static inline void jadd(
    uint64_t p3[27], const uint64_t p1[27], const uint64_t p2[27]) {
  uint64_t z1z1[9], z2z2[9], y1z2[9], y2z1[9], u2[9], u1[9], s2[9], s1[9], h[9], r[9], hh[9],
      rr[9], u1hh[9], u2hh[9], out[27], h3[9], tt[9], h3s1[9];
  const uint64_t* x1 = p1;
  const uint64_t* y1 = p1 + 9;
  const uint64_t* z1 = p1 + 18;
  const uint64_t* x2 = p2;
  const uint64_t* y2 = p2 + 9;
  const uint64_t* z2 = p2 + 18;
  uint64_t* x3 = out;
  uint64_t* y3 = out + 9;
  uint64_t* z3 = out + 18;
  sqr(z1z1, z1);             // 1
  sqr(z2z2, z2);             // 2
  mul(y1z2, y1, z2);         // 3
  mul(y2z1, y2, z1);         // 4
  mul(u2, x2, z1z1);         // 5
  mul(u1, x1, z2z2);         // 6
  mul(s2, y2z1, z1z1);       // 7
  mul(s1, y1z2, z2z2);       // 8
  p521::sub(h, u2, u1);      // 9
  p521::sub(r, s2, s1);      // 10
  sqr(hh, h);                // 11
  sqr(rr, r);                // 12
  mul(u1hh, u1, hh);         // 13
  mul(u2hh, u2, hh);         // 14
  p521::sub(x3, rr, u1hh);   // 15
  p521::sub(h3, u2hh, u1hh); // 16
  mul(z3, h, z1);            // 17
  p521::sub(x3, x3, u2hh);   // 18
  p521::sub(tt, u1hh, x3);   // 19
  mul(h3s1, h3, s1);         // 20
  mul(z3, z3, z2);           // 21
  mul(y3, r, tt);            // 22
  p521::sub(y3, y3, h3s1);   // 23
  const uint64_t z1_zero = p521::is_zero_9(z1);
  const uint64_t z2_zero = p521::is_zero_9(z2);
  const uint64_t take_p1 = ~z1_zero & z2_zero;
  const uint64_t take_p2 = z1_zero & ~z2_zero;
  TESSIL_P521_UNROLL
  for (size_t i = 0; i < 27; i++) {
    out[i] = (p1[i] & take_p1) | (p2[i] & take_p2) | (out[i] & ~(take_p1 | take_p2));
  }
  TESSIL_P521_UNROLL
  for (size_t i = 0; i < 27; i++) p3[i] = out[i];
}

// One private, non-inlined copy of each point operation for the scalar multiplication.
[[gnu::noinline, maybe_unused]] TESSIL_P521_ATTR static void double_copy(uint64_t p3[27],
                                                                         const uint64_t p1[27]) {
  jdouble(p3, p1);
}
[[gnu::noinline, maybe_unused]] TESSIL_P521_ATTR static void add_copy(uint64_t p3[27],
                                                                      const uint64_t p1[27],
                                                                      const uint64_t p2[27]) {
  jadd(p3, p1, p2);
}

// Called with the scalar multiplication's working area after it has been wiped; the tests pass
// a hook that checks it is all zero, the library passes this one.
struct NoStackHook {
  static void wiped(const void*, size_t) {}
};

// The recoding bias: 16 in each of the 104 five-bit digits of bits 0 to 519.
inline constexpr uint64_t kRecodeBias[9] = {
    0x0842108421084210, 0x1084210842108421, 0x2108421084210842, 0x4210842108421084,
    0x8421084210842108, 0x0842108421084210, 0x1084210842108421, 0x2108421084210842,
    0x0000000000000084};

// sel = entry a of the table (1 to 16), or (0, 0, 0) for a = 0: every entry is read, X over all
// 16 entries first, then Z, then Y, each kept by a mask.
[[gnu::always_inline, maybe_unused]] TESSIL_P521_ATTR static inline void lookup(
    uint64_t sel[27], const uint64_t tab[16][27], uint64_t a) {
  constexpr size_t kCoordinates[3] = {0, 18, 9};  // X, then Z, then Y
  for (size_t i = 0; i < 27; i++) sel[i] = 0;
  for (size_t coordinate : kCoordinates) {
    for (uint64_t j = 1; j <= 16; j++) {
      const uint64_t m = constant_time_eq_w(a, j);
      for (size_t i = coordinate; i < coordinate + 9; i++) sel[i] |= tab[j - 1][i] & m;
    }
  }
}

// res = k·P for any nine-limb scalar k and a Jacobian point P with any coordinates (reduced
// first; not checked to lie on the curve), in constant time. k mod n is brought below 2^520 by
// n - k with P negated; signed 5-bit digits from t = k + bias give a top digit 0 or 1 and 104
// digits in [-16, 15] over a table of 1·P to 16·P. The inputs are read in full first, so res may
// be either; the working area (recoded scalar, table, accumulator, selection) is wiped before
// return.
template <class StackHook = NoStackHook>
TESSIL_P521_ATTR static void jscalarmul(uint64_t res[27], const uint64_t scalar[9],
                                        const uint64_t point[27]) {
  struct Work {
    uint64_t k[9], d[9], acc[27], sel[27], tab[16][27];
  } work;
  uint64_t* k = work.k;
  p521::mod_n521_9(k, scalar);
  p521::mod_p521_9(work.tab[0], point);
  p521::mod_p521_9(work.tab[0] + 9, point + 9);
  p521::mod_p521_9(work.tab[0] + 18, point + 18);
  // Bit 520 set: k = n - k and P = -P (a zero Y stays zero).
  const uint64_t flip = value_barrier_u64(0 - ((k[8] >> 8) & 1));
  uint64_t borrow = 0;
  for (size_t i = 0; i < 9; i++) {
    const p521::u128 t = static_cast<p521::u128>(p521::kOrder[i]) - k[i] - borrow;
    work.d[i] = p521::lo(t);
    borrow = static_cast<uint64_t>(t >> 127);
  }
  for (size_t i = 0; i < 9; i++) k[i] = (work.d[i] & flip) | (k[i] & ~flip);
  p521::cneg_9(work.tab[0] + 9, flip);
  // Entry 2j is the double of entry j, entry 2j + 1 entry 2j plus entry 1.
  for (size_t e = 2; e <= 16; e++) {
    if (e % 2 == 0) {
      double_copy(work.tab[e - 1], work.tab[e / 2 - 1]);
    } else {
      add_copy(work.tab[e - 1], work.tab[e - 2], work.tab[0]);
    }
  }
  // t = k + bias: bit 520 is the top digit; bits 0 to 519 move to the top of the nine limbs.
  p521::u128 acc = 0;
  for (size_t i = 0; i < 9; i++) {
    acc += static_cast<p521::u128>(k[i]) + kRecodeBias[i];
    k[i] = p521::lo(acc);
    acc >>= 64;
  }
  const uint64_t top = value_barrier_u64(0 - ((k[8] >> 8) & 1));
  for (size_t i = 8; i > 0; i--) k[i] = (k[i] << 56) | (k[i - 1] >> 8);
  k[0] <<= 56;
  for (size_t i = 0; i < 27; i++) work.acc[i] = work.tab[0][i] & top;
  for (uint64_t counter = 520; counter != 0;) {
    counter -= 5;
    double_copy(work.acc, work.acc);
    double_copy(work.acc, work.acc);
    double_copy(work.acc, work.acc);
    double_copy(work.acc, work.acc);
    double_copy(work.acc, work.acc);
    const uint64_t w = k[8] >> 59;
    for (size_t i = 8; i > 0; i--) k[i] = (k[i] << 5) | (k[i - 1] >> 59);
    k[0] <<= 5;
    // e = w - 16: negative when w < 16; the index is |e| (0 to 16).
    const uint64_t e = w - 16;
    const uint64_t negative = value_barrier_u64(0 - (e >> 63));
    lookup(work.sel, work.tab, (e ^ negative) - negative);
    p521::cneg_9(work.sel + 9, negative);
    add_copy(work.acc, work.acc, work.sel);
  }
  for (size_t i = 0; i < 27; i++) res[i] = work.acc[i];
  TESSIL_cleanse(&work, sizeof work);
  StackHook::wiped(&work, sizeof work);
}

}  // namespace TESSIL_P521_STEPS
}  // namespace
TESSIL_END_NAMESPACE
