// Edwards25519, portable form: the point encoding (one form) and the decoder's _alt form.
#define TESSIL_X25519_STEPS p25519_alt
#define TESSIL_X25519_ATTR
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/curve25519/p25519_steps.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/curve25519/edwards25519_impl.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

TESSIL_BEGIN_NAMESPACE

void edwards25519_encode(uint8_t z[32], const uint64_t p[8]) {
  uint64_t out[4] = {p[4], p[5], p[6], (p[7] & 0x7fffffffffffffff) | (p[0] << 63)};
  std::memcpy(z, out, 32);
}

uint64_t edwards25519_decode_alt(uint64_t z[8], const uint8_t c[32]) {
  return p25519_alt::edwards25519_decode_impl(z, c);
}

TESSIL_END_NAMESPACE
