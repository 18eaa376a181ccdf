// X25519 by the Montgomery ladder and from the base point, written once for both forms. The including unit defines
// TESSIL_X25519_STEPS (the namespace of its field steps: p25519_alt or p25519_adx) and
// TESSIL_X25519_ATTR (its function attributes), then includes this file, which defines
// x25519_ladder and x25519_base with internal linkage.
//
// The ladder keeps an addition pair (xa : za) and a doubling pair (xd : zd) that differ by the
// point; each step forms the sums and differences of both, picks the doubling's inputs by whether
// the scalar bit equals the bit before it (no swap of pairs: the differential addition is
// symmetric), adds with wide products folded once after their sum and difference, and doubles.
// Bits 0, 1, 2, 254 and 255 of the scalar and bit 255 of the point are never read; the point is
// not reduced. 251 steps for bits 253 to 3, then three doublings, one inverse, one full product.

#include <cstdint>
#include <cstring>

#include "tessil/crypto/mem.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/curve25519/edwards25519_impl.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/divstep.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {
namespace TESSIL_X25519_STEPS {

// (x, z) doubled in place: d = x - z, s = x + z, bb = d^2, aa = s^2, e = aa - bb,
// t = 121666·e + bb, x = aa·bb, z = t·e.
[[gnu::always_inline]] TESSIL_X25519_ATTR static inline void x25519_double(uint64_t x[4],
                                                                           uint64_t z[4],
                                                                           uint64_t tmp[5][4]) {
  uint64_t* d = tmp[0];
  uint64_t* s = tmp[1];
  uint64_t* bb = tmp[2];
  uint64_t* aa = tmp[3];
  uint64_t* e = tmp[4];
  weaksub(d, x, z);
  weakadd(s, x, z);
  weaksqr(bb, d);
  weaksqr(aa, s);
  weaksub(e, aa, bb);
  scaleadd(s, e, bb);  // t, in the slot of s
  weakmul(x, aa, bb);
  weakmul(z, s, e);
}

template <class StackHook = NoStackHook>
TESSIL_X25519_ATTR static void x25519_ladder(uint8_t result[32], const uint8_t scalar[32],
                                             const uint8_t point[32]) {
  // The whole working area, wiped before return.
  struct Work {
    uint64_t k[4], u[4], xa[4], za[4], xd[4], zd[4];
    uint64_t da[4], sd[4], dd[4], sa[4], d[4], s[4], bb[4], aa[4], e[4], w[4];
    uint64_t p1[5], p2[5];
    uint64_t tmp[5][4];
  } work;
  std::memcpy(work.k, scalar, 32);
  std::memcpy(work.u, point, 32);
  work.u[3] &= 0x7fffffffffffffff;

  // The state after bit 254 of the clamped scalar (always 1): (xa : za) = P, (xd : zd) = 2·P.
  std::memcpy(work.xa, work.u, 32);
  std::memset(work.za, 0, 32);
  work.za[0] = 1;
  std::memcpy(work.xd, work.u, 32);
  std::memcpy(work.zd, work.za, 32);
  x25519_double(work.xd, work.zd, work.tmp);
  uint64_t b_prev = 1;

  for (int i = 253; i >= 3; i--) {
    weaksub(work.da, work.xa, work.za);
    weakadd(work.sd, work.xd, work.zd);
    weaksub(work.dd, work.xd, work.zd);
    weakadd(work.sa, work.xa, work.za);
    const uint64_t b = (work.k[i >> 6] >> (i & 63)) & 1;
    const uint64_t eq = 1 ^ b ^ b_prev;
    b_prev = b;
    select_4(work.d, work.da, work.dd, eq);
    select_4(work.s, work.sa, work.sd, eq);
    widemul(work.p1, work.dd, work.sa);
    widemul(work.p2, work.da, work.sd);
    weaksqr(work.bb, work.d);
    widesub(work.w, work.p2, work.p1);
    wideadd(work.xa, work.p2, work.p1);  // v, squared into xa below
    weaksqr(work.aa, work.s);
    weaksqr(work.w, work.w);
    weaksub(work.e, work.aa, work.bb);
    weaksqr(work.xa, work.xa);
    scaleadd(work.s, work.e, work.bb);  // t
    weakmul(work.xd, work.aa, work.bb);
    weakmul(work.zd, work.s, work.e);
    weakmul(work.za, work.u, work.w);
  }

  // (x, z) = the pair holding (n / 8)·P, then three doublings for bits 2, 1, 0.
  select_4(work.d, work.xd, work.xa, b_prev);
  select_4(work.s, work.zd, work.za, b_prev);
  for (int i = 0; i < 3; i++) x25519_double(work.d, work.s, work.tmp);
  divstep::inv_p25519(work.s, work.s);
  mul_p25519_inline(work.e, work.d, work.s);
  std::memcpy(result, work.e, 32);
  TESSIL_cleanse(&work, sizeof work);
  StackHook::wiped(&work, sizeof work);
}

// X25519 from the base point u = 9, by the fixed-base method on Edwards25519: n = 2^254 + bits 3
// to 253 of the scalar; bit 3 picks the start point 2^254·B or (2^254 + 8)·B, then 63 signed
// 4-bit digits (-7 to 8, bit positions 4 to 252) each add one table point k·2^i·B by the mixed
// addition (pepadd), with no doubling; u = (X + T)/(X - T).
template <class StackHook = NoStackHook>
TESSIL_X25519_ATTR static void x25519_base(uint8_t result[32], const uint8_t scalar[32]) {
  struct Work {
    uint64_t k[4];
    uint64_t tab[12];
    uint64_t acc[16];  // X, Y, Z, T
    EdwardsScratch t;
  } work;
  std::memcpy(work.k, scalar, 32);
  work.k[3] &= 0x3fffffffffffffff;

  // The start point (x, y, x·y), both read, one kept: X = x, Y = y, Z = 1, T = x·y.
  const uint64_t bit3 = (work.k[0] >> 3) & 1;
  select_4(work.acc, edwards25519_0g, edwards25519_8g, bit3);
  select_4(work.acc + 4, edwards25519_0g + 4, edwards25519_8g + 4, bit3);
  select_4(work.acc + 12, edwards25519_0g + 8, edwards25519_8g + 8, bit3);
  std::memset(work.acc + 8, 0, 32);
  work.acc[8] = 1;

  uint64_t carry = 0;
  for (int j = 0; j < 63; j++) {
    const int i = 4 * j + 4;
    carry = select_base_digit(work.tab, edwards25519_gtable + 96 * j,
                              (work.k[i >> 6] >> (i & 63)) & 15, carry);
    pepadd(work.acc, work.acc, work.tab, work.t);
  }

  // u = (X + T) / (X - T).
  weakadd(work.t[0], work.acc, work.acc + 12);
  weaksub(work.t[1], work.acc, work.acc + 12);
  divstep::inv_p25519(work.t[2], work.t[1]);
  mul_p25519_inline(work.t[3], work.t[0], work.t[2]);
  std::memcpy(result, work.t[3], 32);
  TESSIL_cleanse(&work, sizeof work);
  StackHook::wiped(&work, sizeof work);
}

}  // namespace TESSIL_X25519_STEPS
}  // namespace
TESSIL_END_NAMESPACE
