// P-521 point doubling and scalar multiplication, portable form, with the private point addition
// (reachable by the tests as p521_jadd_alt).
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p521/p521_internal.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p521/p521_steps.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

#define TESSIL_P521_STEPS p521_alt
#define TESSIL_P521_ATTR
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p521/p521_jacobian_impl.hpp"

TESSIL_BEGIN_NAMESPACE

void p521_jdouble_alt(uint64_t p3[27], const uint64_t p1[27]) { p521_alt::jdouble(p3, p1); }

void p521_jadd_alt(uint64_t p3[27], const uint64_t p1[27], const uint64_t p2[27]) {
  p521_alt::jadd(p3, p1, p2);
}

void p521_jscalarmul_alt(uint64_t res[27], const uint64_t scalar[9], const uint64_t point[27]) {
  p521_alt::jscalarmul(res, scalar, point);
}

TESSIL_END_NAMESPACE
