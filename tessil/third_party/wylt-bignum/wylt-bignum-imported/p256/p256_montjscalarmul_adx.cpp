// P-256 scalar multiplication, MULX form (BMI2 and ADX), with its private point addition and doubling
// (reachable by the tests through p256_internal.hpp).
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p256/p256_internal.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p256/p256_steps_adx.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

// Both macros must be set before the include below, which opens the namespace p256_adx and calls
// the field steps that p256_steps_adx.hpp has to supply there.
#define TESSIL_P256_STEPS p256_adx
// The wrappers below carry this attribute too, because an always_inline function can be inlined
// only into a caller whose target includes its features. Callers must have checked the CPU first.
#define TESSIL_P256_ATTR __attribute__((target("bmi2,adx")))
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p256/p256_montj_impl.hpp"

TESSIL_BEGIN_NAMESPACE

TESSIL_P256_ATTR void p256_montjadd(uint64_t p3[12], const uint64_t p1[12], const uint64_t p2[12]) {
  p256_adx::montjadd(p3, p1, p2);
}
TESSIL_P256_ATTR void p256_montjdouble(uint64_t p3[12], const uint64_t p1[12]) {
  p256_adx::montjdouble(p3, p1);
}
TESSIL_P256_ATTR void montmul_p256(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]) {
  p256_adx::montmul(z, x, y);
}
TESSIL_P256_ATTR void montsqr_p256(uint64_t z[4], const uint64_t x[4]) { p256_adx::montsqr(z, x); }
TESSIL_P256_ATTR void bignum_amontsqr_p256(uint64_t z[4], const uint64_t x[4]) {
  p256_adx::amontsqr(z, x);
}

TESSIL_P256_ATTR void p256_montjscalarmul(uint64_t res[12], const uint64_t scalar[4],
                                          const uint64_t point[12]) {
  // Uses the default NoStackHook, so the call after the wipe does nothing.
  p256_adx::montjscalarmul(res, scalar, point);
}

TESSIL_END_NAMESPACE
