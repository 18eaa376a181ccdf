// Arithmetic modulo p_521, portable unit: the single-form routines (sum, difference, negation,
// byte conversions) and the portable product and square.
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p521/p521_steps.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

TESSIL_BEGIN_NAMESPACE

void bignum_add_p521(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) { p521::add(z, x, y); }
void bignum_sub_p521(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) { p521::sub(z, x, y); }
void bignum_neg_p521(uint64_t z[9], const uint64_t x[9]) { p521::neg(z, x); }
void bignum_fromlebytes_p521(uint64_t z[9], const uint8_t x[66]) { p521::fromlebytes(z, x); }
void bignum_tolebytes_p521(uint8_t z[66], const uint64_t x[9]) { p521::tolebytes(z, x); }

void bignum_mul_p521_alt(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) {
  p521_alt::mul(z, x, y);
}
void bignum_sqr_p521_alt(uint64_t z[9], const uint64_t x[9]) { p521_alt::sqr(z, x); }

TESSIL_END_NAMESPACE
