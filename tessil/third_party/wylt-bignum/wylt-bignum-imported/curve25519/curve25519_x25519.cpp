// X25519 (RFC 7748), portable form: curve25519_x25519_byte_alt and
// curve25519_x25519base_byte_alt, with their 4-limb names.
#define TESSIL_X25519_STEPS p25519_alt
#define TESSIL_X25519_ATTR
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/curve25519/p25519_steps.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/curve25519/x25519_impl.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

// The using code is the same for both forms; only the two macros defined before the includes tell
// them apart.
TESSIL_BEGIN_NAMESPACE

void curve25519_x25519_byte_alt(uint8_t result[32], const uint8_t scalar[32],
                                const uint8_t point[32]) {
  // TESSIL_X25519_STEPS above and the namespace named here must agree, so change them together.
  // TESSIL_X25519_ATTR is empty, so this form asks for no extra processor features.
  p25519_alt::x25519_ladder(result, scalar, point);
}

void curve25519_x25519_alt(uint64_t result[4], const uint64_t scalar[4], const uint64_t point[4]) {
  // The limbs are viewed as 32 bytes in place with no byte swap, which matches RFC 7748's
  // little-endian order only where limbs are themselves stored little-endian, as on x86-64.
  curve25519_x25519_byte_alt(reinterpret_cast<uint8_t*>(result),
                             reinterpret_cast<const uint8_t*>(scalar),
                             reinterpret_cast<const uint8_t*>(point));
}

void curve25519_x25519base_byte_alt(uint8_t result[32], const uint8_t scalar[32]) {
  p25519_alt::x25519_base(result, scalar);
}

void curve25519_x25519base_alt(uint64_t result[4], const uint64_t scalar[4]) {
  curve25519_x25519base_byte_alt(reinterpret_cast<uint8_t*>(result),
                             reinterpret_cast<const uint8_t*>(scalar));
}

TESSIL_END_NAMESPACE
