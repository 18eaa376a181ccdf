// Arithmetic modulo p_384, portable form: the routines that exist once (sum, difference,
// negation, the zero test, the 48-byte loader under its three names), the _alt forms of the
// Montgomery product, square and conversions, and the portable point doubling.
#include <cstring>

#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p384/p384_internal.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p384/p384_steps.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

#define TESSIL_P384_STEPS p384_alt
#define TESSIL_P384_ATTR
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p384/p384_montj_impl.hpp"

TESSIL_BEGIN_NAMESPACE

void bignum_add_p384(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]) {
  p384_alt::add(z, x, y);
}
void bignum_sub_p384(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]) {
  p384_alt::sub(z, x, y);
}
void bignum_neg_p384(uint64_t z[6], const uint64_t x[6]) { p384_alt::neg(z, x); }
uint64_t bignum_nonzero_6(const uint64_t x[6]) { return p384_alt::nonzero(x); }

// The byte form and the limb array have the same memory image: six 8-byte words copied in order.
void bignum_fromlebytes_6(uint64_t z[6], const uint8_t x[48]) {
  uint64_t w[6];
  std::memcpy(w, x, 48);
  std::memcpy(z, w, 48);
}
void bignum_tolebytes_6(uint8_t z[48], const uint64_t x[6]) {
  bignum_fromlebytes_6(reinterpret_cast<uint64_t*>(z), reinterpret_cast<const uint8_t*>(x));
}
void bignum_littleendian_6(uint64_t z[6], const uint64_t x[6]) {
  bignum_fromlebytes_6(z, reinterpret_cast<const uint8_t*>(x));
}

void bignum_montmul_p384_alt(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]) {
  p384_alt::montmul(z, x, y);
}
void bignum_montsqr_p384_alt(uint64_t z[6], const uint64_t x[6]) { p384_alt::montsqr(z, x); }
void bignum_amontsqr_p384_alt(uint64_t z[6], const uint64_t x[6]) { p384_alt::amontsqr(z, x); }
void bignum_tomont_p384_alt(uint64_t z[6], const uint64_t x[6]) { p384_alt::tomont(z, x); }
void bignum_deamont_p384_alt(uint64_t z[6], const uint64_t x[6]) { p384_alt::deamont(z, x); }

void p384_montjdouble_alt(uint64_t p3[18], const uint64_t p1[18]) {
  p384_alt::montjdouble(p3, p1);
}

TESSIL_END_NAMESPACE
