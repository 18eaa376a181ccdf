// Arithmetic modulo p_25519, MULX form (BMI2 and ADX): the field steps under their plain names.
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/curve25519/bignum_p25519.hpp"

#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/divstep.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/curve25519/p25519_steps_adx.hpp"

// The attribute lets the compiler use BMI2 and ADX instructions inside the marked functions
// without enabling them for the whole file. It makes no check at run time: on a processor without
// them, a call can end in an illegal instruction.
#define TESSIL_MULX __attribute__((target("bmi2,adx")))

TESSIL_BEGIN_NAMESPACE

TESSIL_MULX void weakmul_p25519(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]) {
  p25519_adx::weakmul(z, x, y);
}
// Every definition here needs the mark, because an inline step built for these targets can't be
// inlined into a function that lacks them.
TESSIL_MULX void weaksqr_p25519(uint64_t z[4], const uint64_t x[4]) { p25519_adx::weaksqr(z, x); }
TESSIL_MULX void weakadd_p25519(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]) {
  p25519_adx::weakadd(z, x, y);
}
TESSIL_MULX void weakdbl_p25519(uint64_t z[4], const uint64_t x[4]) { p25519_adx::weakdbl(z, x); }
TESSIL_MULX void weaksub_p25519(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]) {
  p25519_adx::weaksub(z, x, y);
}
TESSIL_MULX void scaleadd_p25519(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]) {
  p25519_adx::scaleadd(z, x, y);
}
// z must hold five limbs; the fifth carries what is left above 2^256 after the fold.
TESSIL_MULX void widemul_p25519(uint64_t z[5], const uint64_t x[4], const uint64_t y[4]) {
  p25519_adx::widemul(z, x, y);
}
TESSIL_MULX void wideadd_p25519(uint64_t z[4], const uint64_t a[5], const uint64_t b[5]) {
  p25519_adx::wideadd(z, a, b);
}
TESSIL_MULX void widesub_p25519(uint64_t z[4], const uint64_t a[5], const uint64_t b[5]) {
  p25519_adx::widesub(z, a, b);
}
// The choice doesn't involve the modulus, so x and y may be any four limbs.
TESSIL_MULX void select_4(uint64_t z[4], const uint64_t x[4], const uint64_t y[4], uint64_t cond) {
  p25519_adx::select_4(z, x, y, cond);
}
// Gives the same residue as mul_p25519_inline, by another route to the quotient.
TESSIL_MULX void mul_p25519(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]) {
  p25519_adx::mul_p25519(z, x, y);
}
TESSIL_MULX void mul_p25519_inline(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]) {
  p25519_adx::mul_p25519_inline(z, x, y);
}
TESSIL_MULX void nsqr_p25519(uint64_t z[4], uint64_t n, const uint64_t x[4]) {
  p25519_adx::nsqr_p25519(z, n, x);
}

// The same call as in inv_p25519_alt, made from a function built for BMI2 and ADX.
TESSIL_MULX void inv_p25519(uint64_t z[4], const uint64_t x[4]) { divstep::inv_p25519(z, x); }

TESSIL_END_NAMESPACE
