// Edwards25519, MULX form (BMI2 and ADX): the point decoder.
#define TESSIL_X25519_STEPS p25519_adx
#define TESSIL_X25519_ATTR __attribute__((target("bmi2,adx")))
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/curve25519/p25519_steps_adx.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/curve25519/edwards25519_impl.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

TESSIL_BEGIN_NAMESPACE

TESSIL_X25519_ATTR uint64_t edwards25519_decode(uint64_t z[8], const uint8_t c[32]) {
  return p25519_adx::edwards25519_decode_impl(z, c);
}

TESSIL_END_NAMESPACE
