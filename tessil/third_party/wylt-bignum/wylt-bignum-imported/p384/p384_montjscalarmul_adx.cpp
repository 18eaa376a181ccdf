// P-384 scalar multiplication, MULX form (BMI2 and ADX), with its private point addition
// (reachable by the tests as p384_montjadd).
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p384/p384_internal.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p384/p384_steps_adx.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

#define TESSIL_P384_STEPS p384_adx
#define TESSIL_P384_ATTR __attribute__((target("bmi2,adx")))
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p384/p384_montj_impl.hpp"

TESSIL_BEGIN_NAMESPACE

TESSIL_P384_ATTR void p384_montjadd(uint64_t p3[18], const uint64_t p1[18], const uint64_t p2[18]) {
  p384_adx::montjadd(p3, p1, p2);
}

TESSIL_P384_ATTR void p384_montjscalarmul(uint64_t res[18], const uint64_t scalar[6],
                                          const uint64_t point[18]) {
  p384_adx::montjscalarmul(res, scalar, point);
}

TESSIL_END_NAMESPACE
