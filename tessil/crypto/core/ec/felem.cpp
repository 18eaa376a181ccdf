// Field elements: conversions to and from numbers and bytes, and the arithmetic that holds in
// every representation (Montgomery form is linear, so sums, differences and negations need no
// conversion). Everything works on the field's word count and runs in constant time.
#include <cstring>

#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/ec/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

size_t field_width(const EC_GROUP* group) { return static_cast<size_t>(group->field.N.width); }

}  // namespace

const EC_FELEM* ec_felem_one(const EC_GROUP* group) { return &group->generator.raw.Z; }

int ec_bignum_to_felem(const EC_GROUP* group, EC_FELEM* out, const BIGNUM* in) {
  uint8_t bytes[EC_MAX_BYTES];
  const size_t len = BN_num_bytes(&group->field.N);
  TESSIL_CHECK(len <= sizeof(bytes));
  if (BN_is_negative(in) || BN_cmp(in, &group->field.N) >= 0 ||
      !BN_bn2bin_padded(bytes, len, in)) {
    TESSIL_PUT_ERROR(EC, EC_R_BIGNUM_OUT_OF_RANGE);
    return 0;
  }
  return group->meth->felem_from_bytes(group, out, bytes, len);
}

int ec_felem_to_bignum(const EC_GROUP* group, BIGNUM* out, const EC_FELEM* in) {
  uint8_t bytes[EC_MAX_BYTES];
  size_t len;
  group->meth->felem_to_bytes(group, bytes, &len, in);
  return BN_bin2bn(bytes, len, out) != nullptr;
}

void ec_felem_to_bytes(const EC_GROUP* group, uint8_t* out, size_t* out_len, const EC_FELEM* in) {
  group->meth->felem_to_bytes(group, out, out_len, in);
}

int ec_felem_from_bytes(const EC_GROUP* group, EC_FELEM* out, const uint8_t* in, size_t len) {
  return group->meth->felem_from_bytes(group, out, in, len);
}

void ec_felem_neg(const EC_GROUP* group, EC_FELEM* out, const EC_FELEM* a) {
  // p - a never borrows for a reduced a; -0 is 0, not p.
  const BN_ULONG mask = ec_felem_non_zero_mask(group, a);
  const size_t width = field_width(group);
  const BN_ULONG borrow = bn_sub_words(out->words, group->field.N.d, a->words, width);
  bn_check_secret_zero(borrow, "negated field element out of range");
  for (size_t i = 0; i < width; i++) {
    out->words[i] &= mask;
  }
}

void ec_felem_add(const EC_GROUP* group, EC_FELEM* out, const EC_FELEM* a, const EC_FELEM* b) {
  EC_FELEM tmp;
  bn_mod_add_words(out->words, a->words, b->words, group->field.N.d, tmp.words,
                   field_width(group));
}

void ec_felem_sub(const EC_GROUP* group, EC_FELEM* out, const EC_FELEM* a, const EC_FELEM* b) {
  EC_FELEM tmp;
  bn_mod_sub_words(out->words, a->words, b->words, group->field.N.d, tmp.words,
                   field_width(group));
}

BN_ULONG ec_felem_non_zero_mask(const EC_GROUP* group, const EC_FELEM* a) {
  BN_ULONG any = 0;
  const size_t width = field_width(group);
  for (size_t i = 0; i < width; i++) {
    any |= a->words[i];
  }
  // The top bit of any | -any is set exactly when any is nonzero.
  return BN_ULONG{0} - ((any | (BN_ULONG{0} - any)) >> (BN_BITS2 - 1));
}

void ec_felem_select(const EC_GROUP* group, EC_FELEM* out, BN_ULONG mask, const EC_FELEM* a,
                     const EC_FELEM* b) {
  bn_select_words(out->words, mask, a->words, b->words, field_width(group));
}

int ec_felem_equal(const EC_GROUP* group, const EC_FELEM* a, const EC_FELEM* b) {
  return CRYPTO_memcmp(a->words, b->words, field_width(group) * sizeof(BN_ULONG)) == 0;
}

TESSIL_END_NAMESPACE
