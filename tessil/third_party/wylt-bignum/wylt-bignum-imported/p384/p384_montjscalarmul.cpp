// P-384 scalar multiplication, portable form, with its private point addition (reachable by the
// tests as p384_montjadd_alt).
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p384/p384_internal.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p384/p384_steps.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

#define TESSIL_P384_STEPS p384_alt
#define TESSIL_P384_ATTR
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p384/p384_montj_impl.hpp"

TESSIL_BEGIN_NAMESPACE

void p384_montjadd_alt(uint64_t p3[18], const uint64_t p1[18], const uint64_t p2[18]) {
  p384_alt::montjadd(p3, p1, p2);
}

void p384_montjscalarmul_alt(uint64_t res[18], const uint64_t scalar[6], const uint64_t point[18]) {
  p384_alt::montjscalarmul(res, scalar, point);
}

TESSIL_END_NAMESPACE
