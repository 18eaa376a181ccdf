// Routines shared by every curve method: plain-form byte conversions and the point routines
// that need only the method's field multiplication and squaring, so hold in any representation.
#include <cstring>

#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/ec/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"

// Converts field elements to and from bytes, and answers questions about Jacobian points:
// infinity, curve membership, equality, and the x-coordinate as a scalar. The byte conversions
// treat the words as the integer itself, so they suit only methods that keep elements in plain
// form. The point checks go through the method's multiplication and squaring, and avoid inversion
// by multiplying by powers of Z. Their partial results are word masks joined bitwise, without
// branching on coordinates.
TESSIL_BEGIN_NAMESPACE

namespace {

size_t field_width(const EC_GROUP* group) { return static_cast<size_t>(group->field.N.width); }

}  // namespace

int ec_GFp_simple_group_get_curve(const EC_GROUP* group, BIGNUM* out_p, BIGNUM* out_a,
                                  BIGNUM* out_b) {
  // Null outputs are skipped. p is stored as a plain number and copied, while a and b are field
  // elements and need converting.
  if ((out_p != nullptr && BN_copy(out_p, &group->field.N) == nullptr) ||
      (out_a != nullptr && !ec_felem_to_bignum(group, out_a, &group->a)) ||
      (out_b != nullptr && !ec_felem_to_bignum(group, out_b, &group->b))) {
    return 0;
  }
  return 1;
}

void ec_GFp_simple_felem_to_bytes(const EC_GROUP* group, uint8_t* out, size_t* out_len,
                                  const EC_FELEM* in) {
  // The length is that of p, whatever the value, so small elements get leading zeros.
  const size_t len = BN_num_bytes(&group->field.N);
  bn_words_to_big_endian(out, len, in->words, field_width(group));
  *out_len = len;
}

int ec_GFp_simple_felem_from_bytes(const EC_GROUP* group, EC_FELEM* out, const uint8_t* in,
                                   size_t len) {
  if (len != BN_num_bytes(&group->field.N)) {
    TESSIL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return 0;
  }
  const size_t width = field_width(group);
  bn_big_endian_to_words(out->words, width, in, len);
  // Refusing values from p upwards leaves each element just one encoding. By then out has been
  // written, so it must not be used after a failure.
  if (!bn_less_than_words(out->words, group->field.N.d, width)) {
    TESSIL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return 0;
  }
  return 1;
}

// All zero bytes mean Z = 0, which is infinity in plain and Montgomery form alike.
void ec_GFp_simple_point_init(EC_JACOBIAN* point) { std::memset(point, 0, sizeof(*point)); }

void ec_GFp_simple_point_set_to_infinity(const EC_GROUP* /*group*/, EC_JACOBIAN* point) {
  std::memset(point, 0, sizeof(*point));
}

void ec_GFp_simple_point_copy(EC_JACOBIAN* dest, const EC_JACOBIAN* src) {
  // memcpy is undefined for overlapping objects, so a copy onto itself is skipped.
  if (dest != src) {
    std::memcpy(dest, src, sizeof(*dest));
  }
}

void ec_GFp_simple_invert(const EC_GROUP* group, EC_JACOBIAN* point) {
  // The negative of (X, Y, Z) is (X, -Y, Z); Z is unchanged, so infinity stays infinity.
  ec_felem_neg(group, &point->Y, &point->Y);
}

int ec_GFp_simple_is_at_infinity(const EC_GROUP* group, const EC_JACOBIAN* point) {
  return ec_felem_non_zero_mask(group, &point->Z) == 0;
}

int ec_GFp_simple_is_at_infinity_public(const EC_GROUP* group, const EC_JACOBIAN* point) {
  const int infinite = ec_GFp_simple_is_at_infinity(group, point);
  // Marks the answer as public, so that callers may branch on it.
  bn_declassify(&infinite, sizeof(infinite));
  return infinite;
}

int ec_GFp_simple_is_on_curve(const EC_GROUP* group, const EC_JACOBIAN* point) {
  // Y^2 = X^3 + a X Z^4 + b Z^6.
  const EC_METHOD* meth = group->meth;
  EC_FELEM rh, tmp, Z4, Z6;
  meth->felem_sqr(group, &rh, &point->X);
  meth->felem_sqr(group, &tmp, &point->Z);
  meth->felem_sqr(group, &Z4, &tmp);
  meth->felem_mul(group, &Z6, &Z4, &tmp);
  // Both branches form X^2 + a Z^4, which is then multiplied by X. For a = -3 two additions make 3
  // Z^4 and a subtraction replaces the multiplication by a.
  if (group->a_is_minus3) {
    ec_felem_add(group, &tmp, &Z4, &Z4);
    ec_felem_add(group, &tmp, &tmp, &Z4);
    ec_felem_sub(group, &rh, &rh, &tmp);
  } else {
    meth->felem_mul(group, &tmp, &Z4, &group->a);
    ec_felem_add(group, &rh, &rh, &tmp);
  }
  meth->felem_mul(group, &rh, &rh, &point->X);
  meth->felem_mul(group, &tmp, &group->b, &Z6);
  ec_felem_add(group, &rh, &rh, &tmp);
  meth->felem_sqr(group, &tmp, &point->Y);
  ec_felem_sub(group, &tmp, &tmp, &rh);
  const BN_ULONG not_equal = ec_felem_non_zero_mask(group, &tmp);
  const BN_ULONG not_infinity = ec_felem_non_zero_mask(group, &point->Z);
  // Infinity counts as on the curve.
  return 1 & ~(not_infinity & not_equal);
}

int ec_GFp_simple_points_equal(const EC_GROUP* group, const EC_JACOBIAN* a,
                               const EC_JACOBIAN* b) {
  // X_a Z_b^2 = X_b Z_a^2 and Y_a Z_b^3 = Y_b Z_a^3, without inversions.
  const EC_METHOD* meth = group->meth;
  EC_FELEM tmp1, tmp2, Za23, Zb23;
  meth->felem_sqr(group, &Zb23, &b->Z);
  meth->felem_mul(group, &tmp1, &a->X, &Zb23);
  meth->felem_sqr(group, &Za23, &a->Z);
  meth->felem_mul(group, &tmp2, &b->X, &Za23);
  ec_felem_sub(group, &tmp1, &tmp1, &tmp2);
  const BN_ULONG x_not_equal = ec_felem_non_zero_mask(group, &tmp1);

  // Z_b^2 becomes Z_b^3 in place, so the x comparison, which needs the square, has to come first.
  meth->felem_mul(group, &Zb23, &Zb23, &b->Z);
  meth->felem_mul(group, &tmp1, &a->Y, &Zb23);
  meth->felem_mul(group, &Za23, &Za23, &a->Z);
  meth->felem_mul(group, &tmp2, &b->Y, &Za23);
  ec_felem_sub(group, &tmp1, &tmp1, &tmp2);
  const BN_ULONG y_not_equal = ec_felem_non_zero_mask(group, &tmp1);
  const BN_ULONG x_and_y_equal = ~(x_not_equal | y_not_equal);

  // An all-zero point makes both equations read 0 = 0 against any other point. Infinity is
  // therefore judged separately: two infinities are equal, and one alone never equals a finite
  // point.
  const BN_ULONG a_not_infinity = ec_felem_non_zero_mask(group, &a->Z);
  const BN_ULONG b_not_infinity = ec_felem_non_zero_mask(group, &b->Z);
  const BN_ULONG a_and_b_infinity = ~(a_not_infinity | b_not_infinity);
  const BN_ULONG equal = a_and_b_infinity | (a_not_infinity & b_not_infinity & x_and_y_equal);
  return equal & 1;
}

int ec_get_x_coordinate_as_scalar(const EC_GROUP* group, EC_SCALAR* out, const EC_JACOBIAN* p) {
  EC_FELEM x;
  // Infinity has no x and fails here; the null argument leaves out y.
  if (!group->meth->point_get_affine_coordinates(group, p, &x, nullptr)) {
    return 0;
  }
  uint8_t bytes[EC_MAX_BYTES];
  size_t len;
  // Going through bytes gives the plain integer whatever form the method keeps its elements in.
  group->meth->felem_to_bytes(group, bytes, &len, &x);
  // x < p < 2n, so one conditional subtraction reduces it; the extra word is the carry.
  const size_t width = static_cast<size_t>(group->order.N.width);
  BN_ULONG words[EC_MAX_WORDS + 1] = {0};
  bn_big_endian_to_words(words, width + 1, bytes, len);
  // For example, x = n + 5 gives 5, while an x below n is unchanged.
  bn_reduce_once(out->words, words, words[width], group->order.N.d, width);
  return 1;
}

int ec_GFp_simple_cmp_x_coordinate(const EC_GROUP* group, const EC_JACOBIAN* p,
                                   const EC_SCALAR* r) {
  // Infinity is a mismatch, not an error.
  if (ec_GFp_simple_is_at_infinity(group, p)) {
    return 0;
  }
  EC_SCALAR x;
  // x is already reduced modulo n, so r must be a plain scalar below n. The comparison stops at
  // the first difference, so both values must be public.
  return ec_get_x_coordinate_as_scalar(group, &x, p) && ec_scalar_equal_vartime(group, &x, r);
}

TESSIL_END_NAMESPACE
