// Edwards25519, MULX form (BMI2 and ADX): the point decoder, the base-point and double scalar
// multiplications and the point formulas.
#define TESSIL_X25519_STEPS p25519_adx
// Must stay ahead of the includes, because the shared implementation headers take up the attribute
// and the step set as they are read.
#define TESSIL_X25519_ATTR __attribute__((target("bmi2,adx")))
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/curve25519/p25519_steps_adx.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/curve25519/edwards25519_impl.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/curve25519/edwards25519_formulas.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

TESSIL_BEGIN_NAMESPACE

TESSIL_X25519_ATTR uint64_t edwards25519_decode(uint64_t z[8], const uint8_t c[32]) {
  // Whatever the decoder template returns is passed on unchanged, so callers see the same result
  // convention as with the _alt form.
  return p25519_adx::edwards25519_decode_impl(z, c);
}

// Has the same signature as its _alt twin, so either can stand behind one function pointer; only
// the processor requirement differs.
TESSIL_X25519_ATTR void edwards25519_scalarmulbase(uint64_t res[8], const uint64_t scalar[4]) {
  p25519_adx::edwards25519_scalarmulbase_impl(res, scalar);
}

TESSIL_X25519_ATTR void edwards25519_scalarmuldouble(uint64_t res[8], const uint64_t scalar[4],
                                                     const uint64_t point[8], const uint64_t bscalar[4]) {
  p25519_adx::edwards25519_scalarmuldouble_impl(res, scalar, point, bscalar);
}

// The 12-limb result has no fourth coordinate. It can feed another doubling, but epadd and pepadd
// take a 16-limb p.
TESSIL_X25519_ATTR void edwards25519_pdouble(uint64_t r[12], const uint64_t p[12]) {
  p25519_adx::EdwardsScratch t;
  p25519_adx::pdouble(r, p, t);
}
// Use this doubling when an addition follows, as it also produces the fourth coordinate the
// additions expect.
TESSIL_X25519_ATTR void edwards25519_epdouble(uint64_t r[16], const uint64_t p[12]) {
  p25519_adx::EdwardsScratch t;
  p25519_adx::epdouble(r, p, t);
}
TESSIL_X25519_ATTR void edwards25519_epadd(uint64_t r[16], const uint64_t p[16], const uint64_t q[16]) {
  p25519_adx::EdwardsScratch t;
  p25519_adx::epadd(r, p, q, t);
}
// The sum is again a 16-limb extended point, so it can be passed straight back as p for the next
// table point.
TESSIL_X25519_ATTR void edwards25519_pepadd(uint64_t r[16], const uint64_t p[16], const uint64_t q[12]) {
  p25519_adx::EdwardsScratch t;
  p25519_adx::pepadd(r, p, q, t);
}

TESSIL_END_NAMESPACE
