// X25519 (RFC 7748), MULX form (BMI2 and ADX): curve25519_x25519_byte and
// curve25519_x25519base_byte, with their 4-limb names.
#define TESSIL_X25519_STEPS p25519_adx
// Lets the compiler use BMI2 and ADX in the functions that carry it, without raising the
// requirement for the whole file. Such a function may run only after a check that the processor
// has both, or it can stop on an illegal instruction.
#define TESSIL_X25519_ATTR __attribute__((target("bmi2,adx")))
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/curve25519/p25519_steps_adx.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/curve25519/x25519_impl.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

TESSIL_BEGIN_NAMESPACE

TESSIL_X25519_ATTR void curve25519_x25519_byte(uint8_t result[32], const uint8_t scalar[32],
                                               const uint8_t point[32]) {
  // The wrapper carries the attribute as well, because a compiler will not inline a function built
  // for extra target features into a caller that lacks them.
  p25519_adx::x25519_ladder(result, scalar, point);
}

TESSIL_X25519_ATTR void curve25519_x25519(uint64_t result[4], const uint64_t scalar[4],
                                          const uint64_t point[4]) {
  // Goes straight to the MULX routine: nothing here tests the processor or falls back to the
  // portable form, so that choice is the caller's.
  curve25519_x25519_byte(reinterpret_cast<uint8_t*>(result),
                         reinterpret_cast<const uint8_t*>(scalar),
                         reinterpret_cast<const uint8_t*>(point));
}

TESSIL_X25519_ATTR void curve25519_x25519base_byte(uint8_t result[32], const uint8_t scalar[32]) {
  p25519_adx::x25519_base(result, scalar);
}

TESSIL_X25519_ATTR void curve25519_x25519base(uint64_t result[4], const uint64_t scalar[4]) {
  curve25519_x25519base_byte(reinterpret_cast<uint8_t*>(result),
                             reinterpret_cast<const uint8_t*>(scalar));
}

TESSIL_END_NAMESPACE
