// Scalars: integers modulo the group order on the order's word count, plain or in Montgomery
// form with respect to the order's context, and the window recoding of the multiplications.
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/ec/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"

// Works on scalars as fixed-length word arrays whose length is that of the group order n. A value
// enters through the range-checked conversion or the random generator, and the arithmetic after
// that relies on it being below n. Montgomery form is not recorded in the type, so callers must
// track it themselves. Inversion goes through the method table, whose entries may be the simple
// versions defined here.
TESSIL_BEGIN_NAMESPACE

namespace {

size_t order_width(const EC_GROUP* group) { return static_cast<size_t>(group->order.N.width); }

}  // namespace

int ec_bignum_to_scalar(const EC_GROUP* group, EC_SCALAR* out, const BIGNUM* in) {
  const size_t width = order_width(group);
  // The copy must come first, as the comparison reads the copied words. Zero is accepted and n is
  // refused; after a refusal out may already hold the rejected value.
  if (!bn_copy_words(out->words, width, in) ||
      !bn_less_than_words(out->words, group->order.N.d, width)) {
    TESSIL_PUT_ERROR(EC, EC_R_INVALID_SCALAR);
    return 0;
  }
  return 1;
}

int ec_scalar_equal_vartime(const EC_GROUP* group, const EC_SCALAR* a, const EC_SCALAR* b) {
  const size_t width = order_width(group);
  for (size_t i = 0; i < width; i++) {
    // Stops at the first difference, so the time depends on the values; use it only on public
    // scalars.
    if (a->words[i] != b->words[i]) {
      return 0;
    }
  }
  return 1;
}

int ec_scalar_is_zero(const EC_GROUP* group, const EC_SCALAR* a) {
  BN_ULONG any = 0;
  const size_t width = order_width(group);
  for (size_t i = 0; i < width; i++) {
    // Reads all words before deciding, so the time does not show where a nonzero word lies.
    any |= a->words[i];
  }
  return any == 0;
}

void ec_scalar_add(const EC_GROUP* group, EC_SCALAR* r, const EC_SCALAR* a, const EC_SCALAR* b) {
  EC_SCALAR tmp;
  bn_mod_add_words(r->words, a->words, b->words, group->order.N.d, tmp.words, order_width(group));
  // The scratch words are derived from scalars that may be secret, so they are wiped.
  TESSIL_cleanse(&tmp, sizeof(tmp));
}

void ec_scalar_to_montgomery(const EC_GROUP* group, EC_SCALAR* r, const EC_SCALAR* a) {
  bn_to_montgomery_small(r->words, a->words, order_width(group), &group->order);
}

void ec_scalar_from_montgomery(const EC_GROUP* group, EC_SCALAR* r, const EC_SCALAR* a) {
  const size_t width = order_width(group);
  bn_from_montgomery_small(r->words, width, a->words, width, &group->order);
}

void ec_scalar_mul_montgomery(const EC_GROUP* group, EC_SCALAR* r, const EC_SCALAR* a,
                              const EC_SCALAR* b) {
  bn_mod_mul_montgomery_small(r->words, a->words, b->words, order_width(group), &group->order);
}

void ec_scalar_inv0_montgomery(const EC_GROUP* group, EC_SCALAR* r, const EC_SCALAR* a) {
  group->meth->scalar_inv0_montgomery(group, r, a);
}

int ec_scalar_to_montgomery_inv_vartime(const EC_GROUP* group, EC_SCALAR* r, const EC_SCALAR* a) {
  return group->meth->scalar_to_montgomery_inv_vartime(group, r, a);
}

void ec_simple_scalar_inv0_montgomery(const EC_GROUP* group, EC_SCALAR* r, const EC_SCALAR* a) {
  // a^(n - 2): for a = x R this is x^-1 R.
  bn_mod_inverse0_prime_mont_small(r->words, a->words, order_width(group), &group->order);
}

int ec_simple_scalar_to_montgomery_inv_vartime(const EC_GROUP* group, EC_SCALAR* r,
                                               const EC_SCALAR* a) {
  // Zero has no inverse and is refused before r is written.
  if (ec_scalar_is_zero(group, a)) {
    return 0;
  }
  // Read as Montgomery form, a plain a inverts to a^-1 R^2; one reduction leaves a^-1 R.
  ec_scalar_inv0_montgomery(group, r, a);
  ec_scalar_from_montgomery(group, r, r);
  return 1;
}

int ec_random_nonzero_scalar(const EC_GROUP* group, EC_SCALAR* out,
                             const uint8_t additional_data[32]) {
  // The lower bound 1 excludes zero.
  return bn_rand_range_words(out->words, 1, group->order.N.d, order_width(group),
                             additional_data);
}

// Turns five scalar bits and the top bit of the window below into a sign and a digit from 0 to 16.
// For in = 48 the sign is 1, d is 48 ^ 63 = 15 and the digit 7 + 1 = 8, meaning -8; in = 3 gives
// +2.
void ec_GFp_nistp_recode_scalar_bits(uint8_t* sign, uint8_t* digit, uint8_t in) {
  const uint8_t s = static_cast<uint8_t>((in >> 5) & 1);
  // 63 - in equals in ^ 63 for a 6-bit in.
  const uint8_t d = static_cast<uint8_t>(in ^ ((0 - s) & 63));
  *sign = s;
  *digit = static_cast<uint8_t>((d >> 1) + (d & 1));
}

TESSIL_END_NAMESPACE
