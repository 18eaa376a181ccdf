// Edwards25519, portable form: the point encoding (one form), and the _alt forms of the decoder,
// the base-point and double scalar multiplications and the point formulas.
#define TESSIL_X25519_STEPS p25519_alt
#define TESSIL_X25519_ATTR
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/curve25519/p25519_steps.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/curve25519/edwards25519_impl.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/curve25519/edwards25519_formulas.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

TESSIL_BEGIN_NAMESPACE

void edwards25519_encode(uint8_t z[32], const uint64_t p[8]) {
  // x is p[0..3] and y is p[4..7]. The encoding is y with the parity of x in bit 255: the shift by
  // 63 keeps only the lowest bit of p[0], so 5 gives a set top bit and 4 a clear one. Both
  // coordinates must be fully reduced, as x and x + p differ in parity.
  uint64_t out[4] = {p[4], p[5], p[6], (p[7] & 0x7fffffffffffffff) | (p[0] << 63)};
  // The bytes come from a local copy, so z may overlap p; the little-endian order is that of the
  // limbs in memory.
  std::memcpy(z, out, 32);
}

uint64_t edwards25519_decode_alt(uint64_t z[8], const uint8_t c[32]) {
  return p25519_alt::edwards25519_decode_impl(z, c);
}

void edwards25519_scalarmulbase_alt(uint64_t res[8], const uint64_t scalar[4]) {
  p25519_alt::edwards25519_scalarmulbase_impl(res, scalar);
}

void edwards25519_scalarmuldouble_alt(uint64_t res[8], const uint64_t scalar[4],
                                      const uint64_t point[8], const uint64_t bscalar[4]) {
  p25519_alt::edwards25519_scalarmuldouble_impl(res, scalar, point, bscalar);
}

// The scratch is a local of each call, so concurrent calls share no state.
void edwards25519_pdouble_alt(uint64_t r[12], const uint64_t p[12]) {
  p25519_alt::EdwardsScratch t;
  p25519_alt::pdouble(r, p, t);
}
// Reads only 12 limbs of p but writes 16, so a buffer used for both must have room for 16.
void edwards25519_epdouble_alt(uint64_t r[16], const uint64_t p[12]) {
  p25519_alt::EdwardsScratch t;
  p25519_alt::epdouble(r, p, t);
}
void edwards25519_epadd_alt(uint64_t r[16], const uint64_t p[16], const uint64_t q[16]) {
  p25519_alt::EdwardsScratch t;
  p25519_alt::epadd(r, p, q, t);
}
// q has no z-coordinate and holds y - x, y + x and 2d*x*y, so a projective point of 12 limbs
// cannot be passed instead, though the array type looks the same.
void edwards25519_pepadd_alt(uint64_t r[16], const uint64_t p[16], const uint64_t q[12]) {
  p25519_alt::EdwardsScratch t;
  p25519_alt::pepadd(r, p, q, t);
}

TESSIL_END_NAMESPACE
