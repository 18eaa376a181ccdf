#pragma once
// The P-256 point kernels (a = -3): Jacobian doubling, full addition and mixed addition, written
// once for both forms as chains of the field steps. The including unit defines
// TESSIL_P256K_ATTR and TESSIL_P256K_STEPS (the namespace of its form of the library's field
// steps modulo p: p256_alt or p256_adx), includes that form's steps and p256_kernels_impl.hpp,
// then this file. Inputs are copied to locals first, so an output may be an input.

#include <cstdint>

#include "tessil/asm/x86_64/p256_kernels_impl.hpp"
#include "tessil/crypto/core/ec/p256_kernels.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {
namespace p256k {

// The field product and square modulo p: the field steps' Montgomery value below 2p (the square
// from its cross products once, doubled, plus the squares), then the final conditional
// subtraction. The result may alias an input.
TESSIL_P256K_INLINE void fe_mul(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]) {
  uint64_t t[6];
  TESSIL_P256K_STEPS::montmul_t(t, a, b);
  final_sub(res, t, t[4], kP);
}
TESSIL_P256K_INLINE void fe_sqr(uint64_t res[4], const uint64_t a[4]) {
  uint64_t t[6];
  TESSIL_P256K_STEPS::montsqr_t(t, a);
  final_sub(res, t, t[4], kP);
}

inline constexpr uint64_t kMontOne[4] = {0x0000000000000001, 0xffffffff00000000,
                                         0xffffffffffffffff, 0x00000000fffffffe};

// a/2 mod p: p added when a is odd (by mask), then the five words (the carry the fifth) shifted
// right one bit by rotations through the carry.
TESSIL_P256K_INLINE void half_mod(uint64_t res[4], const uint64_t a[4]) {
  uint64_t s0, s1, s2, s3, mask, m1, m3;
  __asm__(
      "movq 0(%[a]), %[s0]\n\t"
      "movq 8(%[a]), %[s1]\n\t"
      "movq 16(%[a]), %[s2]\n\t"
      "movq 24(%[a]), %[s3]\n\t"
      // mask = all ones when a is odd.
      "movq %[s0], %[mask]\n\t"
      "andq $1, %[mask]\n\t"
      "negq %[mask]\n\t"
      TESSIL_P256K_ADD_MASKED_P
      "rcrq $1, %[s3]\n\t"
      "rcrq $1, %[s2]\n\t"
      "rcrq $1, %[s1]\n\t"
      "rcrq $1, %[s0]\n\t"
      : [s0] "=&r"(s0), [s1] "=&r"(s1), [s2] "=&r"(s2), [s3] "=&r"(s3), [mask] "=&r"(mask),
        [m1] "=&r"(m1), [m3] "=&r"(m3)
      : [a] "r"(a), [p3] "m"(kP[3]), "m"(words4(a))
      : "cc");
  res[0] = s0, res[1] = s1, res[2] = s2, res[3] = s3;
}

// All ones when the four words are zero.
TESSIL_P256K_INLINE uint64_t is_zero_mask(const uint64_t a[4]) {
  return constant_time_is_zero_w(a[0] | a[1] | a[2] | a[3]);
}

// One word through a general register. The kernels' values are written a word at a time (by
// the field steps, and by the kernel before), and a wider load over narrower stores cannot take
// its data from the store buffer: it waits until they reach the cache. So every copy and choice
// here reads word by word, which the barrier keeps the compiler from widening.
TESSIL_P256K_INLINE uint64_t word(const uint64_t* a, int i) { return value_barrier_u64(a[i]); }

TESSIL_P256K_INLINE void copy4(uint64_t out[4], const uint64_t a[4]) {
  _Pragma("GCC unroll 4") for (int i = 0; i < 4; i++) out[i] = word(a, i);
}

TESSIL_P256K_INLINE void copy_point(P256_POINT* out, const P256_POINT* a) {
  copy4(out->X, a->X);
  copy4(out->Y, a->Y);
  copy4(out->Z, a->Z);
}

// out = (a where mask is all ones, else out), word by word.
TESSIL_P256K_INLINE void keep_where(uint64_t out[4], const uint64_t a[4], uint64_t mask) {
  _Pragma("GCC unroll 4") for (int i = 0; i < 4; i++) {
    out[i] = (word(a, i) & mask) | (word(out, i) & ~mask);
  }
}

TESSIL_P256K_INLINE void keep_point(P256_POINT* out, const P256_POINT* a, uint64_t mask) {
  keep_where(out->X, a->X, mask);
  keep_where(out->Y, a->Y, mask);
  keep_where(out->Z, a->Z, mask);
}

// r = 2·in: 4 products and 4 squares. A point at infinity (Z = 0) gives Z = 0.
TESSIL_P256K_INLINE void point_double(P256_POINT* r, const P256_POINT* in) {
  uint64_t X[4], Y[4], Z[4];
  copy4(X, in->X);
  copy4(Y, in->Y);
  copy4(Z, in->Z);
  uint64_t S[4], M[4], Zsqr[4], tmp[4], rx[4], ry[4], rz[4];
  add_mod(S, Y, Y);         // 2Y
  fe_sqr(Zsqr, Z);          // Z^2
  fe_sqr(S, S);             // 4Y^2
  fe_mul(rz, Z, Y);
  add_mod(rz, rz, rz);      // 2YZ
  add_mod(M, X, Zsqr);      // X + Z^2
  sub_mod(Zsqr, X, Zsqr);   // X - Z^2
  fe_sqr(ry, S);            // 16Y^4
  half_mod(ry, ry);         // 8Y^4
  fe_mul(M, M, Zsqr);       // X^2 - Z^4
  add_mod(tmp, M, M);
  add_mod(M, M, tmp);       // 3(X^2 - Z^4)
  fe_mul(S, S, X);          // 4XY^2
  add_mod(tmp, S, S);       // 8XY^2
  fe_sqr(rx, M);
  sub_mod(rx, rx, tmp);     // M^2 - 8XY^2
  sub_mod(S, S, rx);
  fe_mul(S, S, M);
  sub_mod(ry, S, ry);       // M(4XY^2 - X3) - 8Y^4
  copy4(r->X, rx);
  copy4(r->Y, ry);
  copy4(r->Z, rz);
}

// r = a + b for every pair: 12 products and 4 squares, the infinities chosen by masks.
TESSIL_P256K_INLINE void point_add(P256_POINT* r, const P256_POINT* a, const P256_POINT* b) {
  P256_POINT in1, in2;
  copy_point(&in1, a);
  copy_point(&in2, b);
  const uint64_t in1infty = is_zero_mask(in1.Z);
  const uint64_t in2infty = is_zero_mask(in2.Z);
  uint64_t Z1sqr[4], Z2sqr[4], S1[4], S2[4], U1[4], U2[4], R[4], H[4];
  fe_sqr(Z2sqr, in2.Z);
  fe_sqr(Z1sqr, in1.Z);
  fe_mul(S1, Z2sqr, in2.Z);
  fe_mul(S1, S1, in1.Y);     // Y1·Z2^3
  fe_mul(S2, Z1sqr, in1.Z);
  fe_mul(S2, S2, in2.Y);     // Y2·Z1^3
  sub_mod(R, S2, S1);
  fe_mul(U1, in1.X, Z2sqr);
  fe_mul(U2, in2.X, Z1sqr);
  sub_mod(H, U2, U1);
  // Both finite with the same x: the same point (R = 0) is a doubling, opposite points give
  // infinity. The one data-dependent branch of the kernels.
  if (is_zero_mask(H) & ~in1infty & ~in2infty) {
    if (is_zero_mask(R)) {
      point_double(r, &in1);
    } else {
      *r = P256_POINT{};
    }
    return;
  }
  uint64_t Rsqr[4], Hsqr[4], Hcub[4], tmp[4];
  P256_POINT res;
  fe_sqr(Rsqr, R);
  fe_mul(res.Z, H, in1.Z);
  fe_mul(res.Z, res.Z, in2.Z);   // H·Z1·Z2
  fe_sqr(Hsqr, H);
  fe_mul(Hcub, Hsqr, H);
  fe_mul(U2, U1, Hsqr);
  add_mod(tmp, U2, U2);
  sub_mod(res.X, Rsqr, tmp);
  sub_mod(res.X, res.X, Hcub);   // R^2 - 2·U1·H^2 - H^3
  sub_mod(res.Y, U2, res.X);
  fe_mul(res.Y, res.Y, R);
  fe_mul(S2, S1, Hcub);
  sub_mod(res.Y, res.Y, S2);     // R·(U1·H^2 - X3) - S1·H^3
  // a at infinity: b; then b at infinity: a (both: a).
  keep_point(&res, &in2, in1infty);
  keep_point(&res, &in1, in2infty);
  copy_point(r, &res);
}

// r = a + b with b affine: 8 products and 3 squares, no doubling case, no branch.
TESSIL_P256K_INLINE void point_add_affine(P256_POINT* r, const P256_POINT* a,
                                          const P256_POINT_AFFINE* b) {
  P256_POINT in1;
  P256_POINT_AFFINE in2;
  copy_point(&in1, a);
  copy4(in2.X, b->X);
  copy4(in2.Y, b->Y);
  const uint64_t in1infty = is_zero_mask(in1.Z);
  uint64_t in2_words[4];
  _Pragma("GCC unroll 4") for (int i = 0; i < 4; i++) in2_words[i] = in2.X[i] | in2.Y[i];
  const uint64_t in2infty = is_zero_mask(in2_words);
  uint64_t Z1sqr[4], U2[4], H[4], S2[4], R[4], Hsqr[4], Rsqr[4], Hcub[4], tmp[4];
  P256_POINT res;
  fe_sqr(Z1sqr, in1.Z);
  fe_mul(U2, in2.X, Z1sqr);
  sub_mod(H, U2, in1.X);
  fe_mul(res.Z, H, in1.Z);
  fe_mul(S2, Z1sqr, in1.Z);
  fe_mul(S2, S2, in2.Y);
  sub_mod(R, S2, in1.Y);
  fe_sqr(Hsqr, H);
  fe_sqr(Rsqr, R);
  fe_mul(Hcub, Hsqr, H);
  fe_mul(U2, in1.X, Hsqr);
  add_mod(tmp, U2, U2);
  sub_mod(res.X, Rsqr, tmp);
  sub_mod(res.X, res.X, Hcub);
  sub_mod(res.Y, U2, res.X);
  fe_mul(res.Y, res.Y, R);
  fe_mul(S2, in1.Y, Hcub);
  sub_mod(res.Y, res.Y, S2);
  // a at infinity: (X2, Y2, Montgomery one); then b at infinity: a.
  keep_where(res.X, in2.X, in1infty);
  keep_where(res.Y, in2.Y, in1infty);
  keep_where(res.Z, kMontOne, in1infty);
  keep_point(&res, &in1, in2infty);
  copy_point(r, &res);
}

}  // namespace p256k
}  // namespace
TESSIL_END_NAMESPACE
