// P-521 point doubling and scalar multiplication, MULX form (BMI2 and ADX), with the private
// point addition (reachable by the tests as p521_jadd).
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p521/p521_internal.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p521/p521_steps_adx.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

#define TESSIL_P521_STEPS p521_adx
#define TESSIL_P521_ATTR __attribute__((target("bmi2,adx")))
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p521/p521_jacobian_impl.hpp"

TESSIL_BEGIN_NAMESPACE

TESSIL_P521_ATTR void p521_jdouble(uint64_t p3[27], const uint64_t p1[27]) {
  p521_adx::jdouble(p3, p1);
}

TESSIL_P521_ATTR void p521_jadd(uint64_t p3[27], const uint64_t p1[27], const uint64_t p2[27]) {
  p521_adx::jadd(p3, p1, p2);
}

TESSIL_P521_ATTR void p521_jscalarmul(uint64_t res[27], const uint64_t scalar[9],
                                      const uint64_t point[27]) {
  p521_adx::jscalarmul(res, scalar, point);
}

TESSIL_END_NAMESPACE
