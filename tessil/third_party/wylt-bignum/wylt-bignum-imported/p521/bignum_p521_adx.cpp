// Arithmetic modulo p_521, MULX form (BMI2 and ADX): the product and the square.
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p521/p521_steps_adx.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

TESSIL_BEGIN_NAMESPACE

__attribute__((target("bmi2,adx"))) void bignum_mul_p521(uint64_t z[9], const uint64_t x[9],
                                                         const uint64_t y[9]) {
  p521_adx::mul(z, x, y);
}
__attribute__((target("bmi2,adx"))) void bignum_sqr_p521(uint64_t z[9], const uint64_t x[9]) {
  p521_adx::sqr(z, x);
}

TESSIL_END_NAMESPACE
