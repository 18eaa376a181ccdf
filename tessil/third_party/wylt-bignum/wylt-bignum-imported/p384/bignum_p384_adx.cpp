// Arithmetic modulo p_384, MULX form (BMI2 and ADX): the Montgomery product, square and
// conversions under their plain names, and the point doubling.
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p384/p384_internal.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p384/p384_steps_adx.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

// The point code calls its field steps unqualified from inside a namespace of this name, so
// montmul, montsqr and sub there resolve to the MULX steps.
#define TESSIL_P384_STEPS p384_adx
// The attribute enables BMI2 and ADX one function at a time. The wrappers below need it as well:
// GCC refuses to inline an always_inline function such as montjdouble into a caller that lacks its
// target features.
#define TESSIL_P384_ATTR __attribute__((target("bmi2,adx")))
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p384/p384_montj_impl.hpp"

TESSIL_BEGIN_NAMESPACE

TESSIL_P384_ATTR void bignum_montmul_p384(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]) {
  p384_adx::montmul(z, x, y);
}
TESSIL_P384_ATTR void bignum_montsqr_p384(uint64_t z[6], const uint64_t x[6]) {
  p384_adx::montsqr(z, x);
}
TESSIL_P384_ATTR void bignum_amontsqr_p384(uint64_t z[6], const uint64_t x[6]) {
  p384_adx::amontsqr(z, x);
}
TESSIL_P384_ATTR void bignum_tomont_p384(uint64_t z[6], const uint64_t x[6]) {
  p384_adx::tomont(z, x);
}
TESSIL_P384_ATTR void bignum_deamont_p384(uint64_t z[6], const uint64_t x[6]) {
  p384_adx::deamont(z, x);
}

TESSIL_P384_ATTR void p384_montjdouble(uint64_t p3[18], const uint64_t p1[18]) {
  p384_adx::montjdouble(p3, p1);
}

TESSIL_END_NAMESPACE
