// Arithmetic modulo p_25519, portable form: the _alt field steps and the exported negation.
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/curve25519/bignum_p25519.hpp"

#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/divstep.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/curve25519/p25519_steps.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

TESSIL_BEGIN_NAMESPACE

void bignum_neg_p25519(uint64_t z[4], const uint64_t x[4]) { p25519_alt::neg(z, x); }

// The wrappers in this file pass their arguments on unchanged and check nothing, so the range
// conditions in the header rest with the caller.
void weakmul_p25519_alt(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]) {
  p25519_alt::weakmul(z, x, y);
}
// Squaring has its own step, with the same output bound as weakmul.
void weaksqr_p25519_alt(uint64_t z[4], const uint64_t x[4]) { p25519_alt::weaksqr(z, x); }
void weakadd_p25519_alt(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]) {
  p25519_alt::weakadd(z, x, y);
}
void weakdbl_p25519_alt(uint64_t z[4], const uint64_t x[4]) { p25519_alt::weakdbl(z, x); }
void weaksub_p25519_alt(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]) {
  p25519_alt::weaksub(z, x, y);
}
void scaleadd_p25519_alt(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]) {
  p25519_alt::scaleadd(z, x, y);
}
// The result keeps a fifth limb, so z needs room for five limbs here, unlike in the other steps.
void widemul_p25519_alt(uint64_t z[5], const uint64_t x[4], const uint64_t y[4]) {
  p25519_alt::widemul(z, x, y);
}
// Takes two five-limb values and folds the sum back to four limbs; z may be the start of a or b.
void wideadd_p25519_alt(uint64_t z[4], const uint64_t a[5], const uint64_t b[5]) {
  p25519_alt::wideadd(z, a, b);
}
void widesub_p25519_alt(uint64_t z[4], const uint64_t a[5], const uint64_t b[5]) {
  p25519_alt::widesub(z, a, b);
}
// Any nonzero cond picks y, not just 1.
void select_4_alt(uint64_t z[4], const uint64_t x[4], const uint64_t y[4], uint64_t cond) {
  p25519_alt::select_4(z, x, y, cond);
}
void mul_p25519_alt(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]) {
  p25519_alt::mul_p25519(z, x, y);
}
// n counts the squarings, so the result is x^(2^n); n = 3 gives x^8.
void nsqr_p25519_alt(uint64_t z[4], uint64_t n, const uint64_t x[4]) {
  p25519_alt::nsqr_p25519(z, n, x);
}

// The inverse comes from the divstep code and not from p25519_alt.
void inv_p25519_alt(uint64_t z[4], const uint64_t x[4]) { divstep::inv_p25519(z, x); }

TESSIL_END_NAMESPACE
