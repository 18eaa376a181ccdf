// Arithmetic modulo the Ed25519 group order n_25519, MULX form (BMI2 and ADX): x·y + c mod
// n_25519, with the rows of partial products accumulated onto c.
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/curve25519/n25519_steps.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/curve25519/p25519_steps_adx.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

TESSIL_BEGIN_NAMESPACE

__attribute__((target("bmi2,adx"))) void bignum_madd_n25519(uint64_t z[4], const uint64_t x[4],
                                                            const uint64_t y[4],
                                                            const uint64_t c[4]) {
  uint64_t p[8];
  p25519_adx::muladd_4_8(p, x, y, c);
  n25519::reduce_8(z, p);
}

TESSIL_END_NAMESPACE
