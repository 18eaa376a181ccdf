// The group object, the five built-in curves and their lookups; the point object and the point
// entry points the rest of the curve code multiplies and converts through.
#include <cstring>

#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/ec/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/crypto/method_table.hpp"

// Provides elliptic-curve groups and points on top of per-curve method tables. A built-in group is
// set up from constant tables and paired with an EC_METHOD; the point functions then check that
// group and point match and pass the raw Jacobian coordinates on to that method or to the generic
// ec_GFp_simple code. Built-in groups are shared and never freed, while other groups are copied
// deeply, and each point holds its own group reference. Public functions work on EC_POINT and
// BIGNUM, the internal ones further down on bare field elements and scalars.
TESSIL_BEGIN_NAMESPACE

namespace {
#include "tessil/crypto/core/ec/builtin_curves.inc"
}  // namespace

// The number after the OID length is the width in 64-bit words: 4 for 224 bits, 9 for 521. A null
// before the final flag means that one is stored as plain 1, so the generator and b are plain as
// well. The final flag says that a is -3.
const ec_builtin_curve kEcCurveP224 = {
    "NIST P-224", NID_secp224r1, {0x2b, 0x81, 0x04, 0x00, 0x21}, 5, 4,
    kP224Field, kP224FieldRR, kP224FieldN0, kP224Order, kP224OrderRR, kP224OrderN0,
    kP224GX, kP224GY, kP224B, nullptr, 1};
// Generator and b are in Montgomery form here, so one is R modulo the field prime and has to be
// supplied as a table.
const ec_builtin_curve kEcCurveP256 = {
    "NIST P-256", NID_X9_62_prime256v1, {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07}, 8, 4,
    kP256Field, kP256FieldRR, kP256FieldN0, kP256Order, kP256OrderRR, kP256OrderN0,
    kP256MontGX, kP256MontGY, kP256MontB, kP256FieldR, 1};
const ec_builtin_curve kEcCurveP384 = {
    "NIST P-384", NID_secp384r1, {0x2b, 0x81, 0x04, 0x00, 0x22}, 5, 6,
    kP384Field, kP384FieldRR, kP384FieldN0, kP384Order, kP384OrderRR, kP384OrderN0,
    kP384MontGX, kP384MontGY, kP384MontB, kP384FieldR, 1};
const ec_builtin_curve kEcCurveP521 = {
    "NIST P-521", NID_secp521r1, {0x2b, 0x81, 0x04, 0x00, 0x23}, 5, 9,
    kP521Field, kP521FieldRR, kP521FieldN0, kP521Order, kP521OrderRR, kP521OrderN0,
    kP521GX, kP521GY, kP521B, nullptr, 1};
// The flag is 0 because this curve has a = 0, which the zeroed group already holds.
const ec_builtin_curve kEcCurveSecp256k1 = {
    "secp256k1", NID_secp256k1, {0x2b, 0x81, 0x04, 0x00, 0x0a}, 5, 4,
    ksecp256k1Field, ksecp256k1FieldRR, ksecp256k1FieldN0, ksecp256k1Order, ksecp256k1OrderRR,
    ksecp256k1OrderN0, ksecp256k1MontGX, ksecp256k1MontGY, ksecp256k1MontB, ksecp256k1FieldR, 0};

namespace {

// The check of a multiplication's result: it holds on every run of sound arithmetic, so its
// outcome is public even for a secret scalar.
int on_curve_public(const EC_GROUP* group, const EC_JACOBIAN* point) {
  const int on_curve = ec_GFp_simple_is_on_curve(group, point);
  // Callers branch on this value, so it is declassified before it leaves the function.
  bn_declassify(&on_curve, sizeof(on_curve));
  return on_curve;
}

// The context points straight at the read-only tables; it owns nothing.
void set_static_mont(BN_MONT_CTX* mont, const BN_ULONG* n, const BN_ULONG* rr, BN_ULONG n0,
                     size_t width) {
  bn_mont_ctx_init(mont);
  bn_set_static_words(&mont->N, n, width);
  bn_set_static_words(&mont->RR, rr, width);
  mont->n0[0] = n0;
  mont->n0[1] = 0;
}

// Decides ownership: a group for which this holds is shared by pointer in EC_GROUP_dup and skipped
// by EC_GROUP_free. Both conditions are needed, so a mutable group that carries a curve name still
// counts as heap-owned.
int is_static(const EC_GROUP* group) {
  return !group->mutable_ec_group && group->curve_name != NID_undef;
}

}  // namespace

void ec_group_set_up_builtin(EC_GROUP* group, const ec_builtin_curve* curve,
                             const EC_METHOD* meth) {
  // Later steps rely on the zeros: words above the curve's width, the upper words of a plain Z,
  // and a when it is not -3 are never written below.
  std::memset(group, 0, sizeof(*group));
  group->comment = curve->comment;
  group->curve_name = curve->nid;
  std::memcpy(group->oid, curve->oid, sizeof(group->oid));
  group->oid_len = curve->oid_len;
  const size_t width = curve->width;
  // Field and order refer to the curve's tables rather than copying them, so the tables must
  // outlive the group.
  set_static_mont(&group->field, curve->field, curve->field_rr, curve->field_n0, width);
  set_static_mont(&group->order, curve->order, curve->order_rr, curve->order_n0, width);
  group->meth = meth;

  // One is read from the generator's Z, so the generator comes before a.
  group->generator.group = group;
  std::memcpy(group->generator.raw.X.words, curve->gx, width * sizeof(BN_ULONG));
  std::memcpy(group->generator.raw.Y.words, curve->gy, width * sizeof(BN_ULONG));
  if (curve->one != nullptr) {
    std::memcpy(group->generator.raw.Z.words, curve->one, width * sizeof(BN_ULONG));
  } else {
    group->generator.raw.Z.words[0] = 1;
  }
  std::memcpy(group->b.words, curve->b, width * sizeof(BN_ULONG));
  if (curve->a_is_minus3) {
    const EC_FELEM* one = ec_felem_one(group);
    // Builds a as 0 - 1 - 1 - 1 = -3 with the field's own arithmetic, so the result is right in
    // plain and in Montgomery form alike. This needs the field modulus and the method, both set
    // above.
    ec_felem_neg(group, &group->a, one);
    ec_felem_sub(group, &group->a, &group->a, one);
    ec_felem_sub(group, &group->a, &group->a, one);
    group->a_is_minus3 = 1;
  }
  // With this left at zero, EC_GROUP_get0_generator would return null and EC_GROUP_get0_order
  // would fail its check.
  group->has_order = 1;
  group->field_greater_than_order = 1;
  group->conv_form = POINT_CONVERSION_UNCOMPRESSED;
  group->mutable_ec_group = 0;
}

// Table and method must agree on how field elements are represented. P-224 and P-521 pair plain
// constants with their own methods; the other three tables hold Montgomery constants.
TESSIL_DEFINE_METHOD_FUNCTION(EC_GROUP, EC_group_p224) {
  ec_group_set_up_builtin(out, &kEcCurveP224, EC_GFp_nistp224_method());
}

TESSIL_DEFINE_METHOD_FUNCTION(EC_GROUP, EC_group_p256) {
  ec_group_set_up_builtin(out, &kEcCurveP256, EC_GFp_nistz256_method());
}

TESSIL_DEFINE_METHOD_FUNCTION(EC_GROUP, EC_group_p384) {
  ec_group_set_up_builtin(out, &kEcCurveP384, EC_GFp_nistp384_method());
}

TESSIL_DEFINE_METHOD_FUNCTION(EC_GROUP, EC_group_p521) {
  ec_group_set_up_builtin(out, &kEcCurveP521, EC_GFp_nistp521_method());
}

TESSIL_DEFINE_METHOD_FUNCTION(EC_GROUP, EC_group_secp256k1) {
  ec_group_set_up_builtin(out, &kEcCurveSecp256k1, EC_GFp_mont_method());
}

// The cast only fits the return type. These groups satisfy is_static, so callers may pass the
// result to EC_GROUP_free, which then does nothing. An unknown nid queues an error and gives null.
EC_GROUP* EC_GROUP_new_by_curve_name(int nid) {
  switch (nid) {
    case NID_secp224r1:
      return const_cast<EC_GROUP*>(EC_group_p224());
    case NID_X9_62_prime256v1:
      return const_cast<EC_GROUP*>(EC_group_p256());
    case NID_secp384r1:
      return const_cast<EC_GROUP*>(EC_group_p384());
    case NID_secp521r1:
      return const_cast<EC_GROUP*>(EC_group_p521());
    case NID_secp256k1:
      return const_cast<EC_GROUP*>(EC_group_secp256k1());
    default:
      TESSIL_PUT_ERROR(EC, EC_R_UNKNOWN_GROUP);
      return nullptr;
  }
}

void EC_GROUP_free(EC_GROUP* group) {
  if (group == nullptr || is_static(group)) {
    return;
  }
  bn_mont_ctx_cleanup(&group->order);
  bn_mont_ctx_cleanup(&group->field);
  TESSIL_free(group);
}

// A built-in group comes back as the same pointer. Any other is copied deeply, and the caller
// releases the copy with EC_GROUP_free.
EC_GROUP* EC_GROUP_dup(const EC_GROUP* group) {
  if (group == nullptr) {
    return nullptr;
  }
  if (is_static(group)) {
    return const_cast<EC_GROUP*>(group);
  }
  auto* copy = static_cast<EC_GROUP*>(TESSIL_malloc(sizeof(EC_GROUP)));
  if (copy == nullptr) {
    return nullptr;
  }
  std::memcpy(copy, group, sizeof(EC_GROUP));
  // After the memcpy this still points at the source group, which may be freed before the copy.
  copy->generator.group = copy;
  // The memcpy also duplicated the source's internal number pointers. Both contexts are reset
  // before either copy is tried, so that if the first one fails, EC_GROUP_free cleans up only what
  // the copy owns and not the source's memory.
  bn_mont_ctx_init(&copy->order);
  bn_mont_ctx_init(&copy->field);
  if (BN_MONT_CTX_copy(&copy->order, &group->order) == nullptr ||
      BN_MONT_CTX_copy(&copy->field, &group->field) == nullptr) {
    EC_GROUP_free(copy);
    return nullptr;
  }
  return copy;
}

// Returns 0 for equal and 1 for different; it gives no ordering. Groups with different names
// differ even if their parameters match.
int EC_GROUP_cmp(const EC_GROUP* a, const EC_GROUP* b, BN_CTX* /*ctx*/) {
  if (a == b) {
    return 0;
  }
  if (a->curve_name != b->curve_name) {
    return 1;
  }
  // A shared name settles it without looking at the parameters. Only unnamed groups go on to the
  // full comparison, where order and generator count only if both groups have them.
  if (a->curve_name != NID_undef) {
    return 0;
  }
  // Two unnamed groups: compare what defines them.
  const bool equal =
      a->meth == b->meth && a->has_order == b->has_order &&
      BN_cmp(&a->field.N, &b->field.N) == 0 && ec_felem_equal(a, &a->a, &b->a) &&
      ec_felem_equal(a, &a->b, &b->b) &&
      (!a->has_order ||
       (BN_cmp(&a->order.N, &b->order.N) == 0 &&
        ec_GFp_simple_points_equal(a, &a->generator.raw, &b->generator.raw)));
  return equal ? 0 : 1;
}

const EC_POINT* EC_GROUP_get0_generator(const EC_GROUP* group) {
  return group->has_order ? &group->generator : nullptr;
}

// The number belongs to the group and must not be freed. Asking a group without an order is a
// programming error, not a reported failure.
const BIGNUM* EC_GROUP_get0_order(const EC_GROUP* group) {
  TESSIL_CHECK(group->has_order);
  return &group->order.N;
}

int EC_GROUP_order_bits(const EC_GROUP* group) {
  return static_cast<int>(BN_num_bits(&group->order.N));
}

int EC_GROUP_get_curve_name(const EC_GROUP* group) { return group->curve_name; }

// The size of the field prime, not of the order: 224 for P-224, 521 for P-521.
unsigned EC_GROUP_get_degree(const EC_GROUP* group) { return BN_num_bits(&group->field.N); }

int EC_GROUP_get_curve_GFp(const EC_GROUP* group, BIGNUM* out_p, BIGNUM* out_a, BIGNUM* out_b,
                           BN_CTX* /*ctx*/) {
  return ec_GFp_simple_group_get_curve(group, out_p, out_a, out_b);
}

// Matches exactly, including case, so "p-256" gives NID_undef, and so does "secp256k1", which is
// not in the list. No error is queued here.
int EC_curve_nist2nid(const char* name) {
  static const struct {
    const char* name;
    int nid;
  } kNames[] = {
      {"P-224", NID_secp224r1},
      {"P-256", NID_X9_62_prime256v1},
      {"P-384", NID_secp384r1},
      {"P-521", NID_secp521r1},
  };
  if (name == nullptr) {
    return NID_undef;
  }
  for (const auto& entry : kNames) {
    if (std::strcmp(name, entry.name) == 0) {
      return entry.nid;
    }
  }
  return NID_undef;
}

// ---- points ----

int ec_point_check_group(const EC_GROUP* group, const EC_POINT* point) {
  // Compares by content, so a point made under one copy of a group is accepted with another copy.
  if (EC_GROUP_cmp(group, point->group, nullptr) != 0) {
    TESSIL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  return 1;
}

EC_POINT* EC_POINT_new(const EC_GROUP* group) {
  if (group == nullptr) {
    TESSIL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  auto* point = static_cast<EC_POINT*>(TESSIL_malloc(sizeof(EC_POINT)));
  if (point == nullptr) {
    return nullptr;
  }
  // The point keeps its own reference, so a caller may free a custom group while points on it are
  // still in use.
  point->group = EC_GROUP_dup(group);
  if (point->group == nullptr) {
    TESSIL_free(point);
    return nullptr;
  }
  ec_GFp_simple_point_init(&point->raw);
  return point;
}

void EC_POINT_free(EC_POINT* point) {
  if (point == nullptr) {
    return;
  }
  EC_GROUP_free(point->group);
  TESSIL_free(point);
}

// Only the coordinates move; dest keeps the group it was created with. Copying a point onto itself
// succeeds and does nothing.
int EC_POINT_copy(EC_POINT* dest, const EC_POINT* src) {
  if (EC_GROUP_cmp(dest->group, src->group, nullptr) != 0) {
    TESSIL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  if (dest != src) {
    ec_GFp_simple_point_copy(&dest->raw, &src->raw);
  }
  return 1;
}

// Fails if `group` is not the group of src: the copy is refused and the new point released.
// EC_POINT_free accepts the null left by a failed allocation.
EC_POINT* EC_POINT_dup(const EC_POINT* src, const EC_GROUP* group) {
  if (src == nullptr) {
    return nullptr;
  }
  EC_POINT* point = EC_POINT_new(group);
  if (point == nullptr || !EC_POINT_copy(point, src)) {
    EC_POINT_free(point);
    return nullptr;
  }
  return point;
}

int EC_POINT_set_to_infinity(const EC_GROUP* group, EC_POINT* point) {
  if (!ec_point_check_group(group, point)) {
    return 0;
  }
  ec_GFp_simple_point_set_to_infinity(group, &point->raw);
  return 1;
}

// A group mismatch also returns 0, the same as for an ordinary point; only the queued error tells
// them apart.
int EC_POINT_is_at_infinity(const EC_GROUP* group, const EC_POINT* point) {
  if (!ec_point_check_group(group, point)) {
    return 0;
  }
  return ec_GFp_simple_is_at_infinity(group, &point->raw);
}

int EC_POINT_is_on_curve(const EC_GROUP* group, const EC_POINT* point, BN_CTX* /*ctx*/) {
  if (!ec_point_check_group(group, point)) {
    return 0;
  }
  return ec_GFp_simple_is_on_curve(group, &point->raw);
}

// Three results: 0 for equal, 1 for different, -1 when either point belongs to another group.
int EC_POINT_cmp(const EC_GROUP* group, const EC_POINT* a, const EC_POINT* b, BN_CTX* /*ctx*/) {
  if (!ec_point_check_group(group, a) || !ec_point_check_group(group, b)) {
    return -1;
  }
  return ec_GFp_simple_points_equal(group, &a->raw, &b->raw) ? 0 : 1;
}

int EC_POINT_get_affine_coordinates_GFp(const EC_GROUP* group, const EC_POINT* point, BIGNUM* x,
                                        BIGNUM* y, BN_CTX* /*ctx*/) {
  if (group->meth->point_get_affine_coordinates == nullptr) {
    TESSIL_PUT_ERROR(EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  if (!ec_point_check_group(group, point)) {
    return 0;
  }
  // A null x or y skips that coordinate. x is converted before y, so on failure x may already have
  // been overwritten.
  EC_FELEM x_felem, y_felem;
  if (!group->meth->point_get_affine_coordinates(group, &point->raw,
                                                 x == nullptr ? nullptr : &x_felem,
                                                 y == nullptr ? nullptr : &y_felem) ||
      (x != nullptr && !ec_felem_to_bignum(group, x, &x_felem)) ||
      (y != nullptr && !ec_felem_to_bignum(group, y, &y_felem))) {
    return 0;
  }
  return 1;
}

int EC_POINT_set_affine_coordinates_GFp(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x,
                                        const BIGNUM* y, BN_CTX* /*ctx*/) {
  if (!ec_point_check_group(group, point)) {
    return 0;
  }
  if (x == nullptr || y == nullptr) {
    TESSIL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  EC_FELEM x_felem, y_felem;
  EC_AFFINE affine;
  if (!ec_bignum_to_felem(group, &x_felem, x) || !ec_bignum_to_felem(group, &y_felem, y) ||
      !ec_point_set_affine_coordinates(group, &affine, &x_felem, &y_felem)) {
    // Coordinates that are out of range or off the curve replace the old value with a point that
    // is on the curve, in case the caller ignores the result. The earlier exits, for a wrong group
    // or a null coordinate, leave the point as it was.
    ec_set_to_safe_point(group, &point->raw);
    return 0;
  }
  ec_affine_to_jacobian(group, &point->raw, &affine);
  return 1;
}

// ---- the internal point entry points ----

int ec_point_mul_scalar(const EC_GROUP* group, EC_JACOBIAN* r, const EC_JACOBIAN* p,
                        const EC_SCALAR* scalar) {
  if (p == nullptr || scalar == nullptr) {
    TESSIL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  group->meth->mul(group, r, p, scalar);
  // A wrong result here would be a fault in the arithmetic; refuse it rather than hand it out.
  if (!on_curve_public(group, r)) {
    TESSIL_PUT_ERROR(EC, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return 1;
}

// The generator's counterpart of ec_point_mul_scalar, with the same check of the result before
// success is reported.
int ec_point_mul_scalar_base(const EC_GROUP* group, EC_JACOBIAN* r, const EC_SCALAR* scalar) {
  if (scalar == nullptr) {
    TESSIL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  group->meth->mul_base(group, r, scalar);
  if (!on_curve_public(group, r)) {
    TESSIL_PUT_ERROR(EC, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return 1;
}

// Combines g_scalar times the generator with p_scalar times p. It is meant for public scalars, and
// the result does not go through the on-curve check of the two functions above.
int ec_point_mul_scalar_public(const EC_GROUP* group, EC_JACOBIAN* r, const EC_SCALAR* g_scalar,
                               const EC_JACOBIAN* p, const EC_SCALAR* p_scalar) {
  if (g_scalar == nullptr || p_scalar == nullptr || p == nullptr) {
    TESSIL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (group->meth->mul_public != nullptr) {
    group->meth->mul_public(group, r, g_scalar, p, p_scalar);
    return 1;
  }
  // A method without a single-point routine must supply the batch one, called here with a batch of
  // one; its result is passed on.
  return group->meth->mul_public_batch(group, r, g_scalar, p, p_scalar, 1);
}

// The same mask goes to all three coordinates, so they come from the same input point. Nothing
// here branches on the mask.
void ec_point_select(const EC_GROUP* group, EC_JACOBIAN* out, BN_ULONG mask, const EC_JACOBIAN* a,
                     const EC_JACOBIAN* b) {
  ec_felem_select(group, &out->X, mask, &a->X, &b->X);
  ec_felem_select(group, &out->Y, mask, &a->Y, &b->Y);
  ec_felem_select(group, &out->Z, mask, &a->Z, &b->Z);
}

// The fallback is the generator if there is one. A group without an order has no generator set, so
// it gets the point at infinity.
void ec_set_to_safe_point(const EC_GROUP* group, EC_JACOBIAN* out) {
  if (group->has_order) {
    ec_GFp_simple_point_copy(out, &group->generator.raw);
  } else {
    ec_GFp_simple_point_set_to_infinity(group, out);
  }
}

void ec_affine_to_jacobian(const EC_GROUP* group, EC_JACOBIAN* out, const EC_AFFINE* p) {
  out->X = p->X;
  out->Y = p->Y;
  // Jacobian x is X / Z^2 and y is Y / Z^3, so Z = 1 leaves both unchanged. The one must be in the
  // group's own representation, not a literal 1.
  out->Z = *ec_felem_one(group);
}

int ec_jacobian_to_affine(const EC_GROUP* group, EC_AFFINE* out, const EC_JACOBIAN* p) {
  return group->meth->point_get_affine_coordinates(group, p, &out->X, &out->Y);
}

int ec_jacobian_to_affine_batch(const EC_GROUP* group, EC_AFFINE* out, const EC_JACOBIAN* in,
                                size_t num) {
  // Batch conversion is optional for a method, so its absence is reported as an error rather than
  // called through null.
  if (group->meth->jacobian_to_affine_batch == nullptr) {
    TESSIL_PUT_ERROR(EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  return group->meth->jacobian_to_affine_batch(group, out, in, num);
}

int ec_point_set_affine_coordinates(const EC_GROUP* group, EC_AFFINE* out, const EC_FELEM* x,
                                    const EC_FELEM* y) {
  // y^2 = (x^2 + a) x + b
  const EC_METHOD* meth = group->meth;
  // Grouping the right side as (x^2 + a) x + b takes one squaring and one multiplication. With a =
  // 0, as on secp256k1, it reduces to x^3 + b.
  EC_FELEM lhs, rhs;
  meth->felem_sqr(group, &lhs, y);
  meth->felem_sqr(group, &rhs, x);
  ec_felem_add(group, &rhs, &rhs, &group->a);
  meth->felem_mul(group, &rhs, &rhs, x);
  ec_felem_add(group, &rhs, &rhs, &group->b);
  if (!ec_felem_equal(group, &lhs, &rhs)) {
    TESSIL_PUT_ERROR(EC, EC_R_POINT_IS_NOT_ON_CURVE);
    // The caller may not look at the result: leave a point that is on the curve.
    if (group->has_order) {
      // Without an order there is no generator to copy, and `out` is left unwritten.
      out->X = group->generator.raw.X;
      out->Y = group->generator.raw.Y;
    }
    return 0;
  }
  out->X = *x;
  out->Y = *y;
  return 1;
}

int ec_get_x_coordinate_as_bytes(const EC_GROUP* group, uint8_t* out, size_t* out_len,
                                 size_t max_out, const EC_JACOBIAN* p) {
  // The output length is that of the field, not of the value: 32 bytes for P-256 and 66 for P-521,
  // since 521 bits round up. The space is checked before anything is written.
  const size_t len = BN_num_bytes(&group->field.N);
  TESSIL_CHECK(len <= EC_MAX_BYTES);
  if (max_out < len) {
    TESSIL_PUT_ERROR(EC, EC_R_BUFFER_TOO_SMALL);
    return 0;
  }
  EC_FELEM x;
  if (!group->meth->point_get_affine_coordinates(group, p, &x, nullptr)) {
    return 0;
  }
  ec_felem_to_bytes(group, out, out_len, &x);
  *out_len = len;
  return 1;
}

// x is a field element and r a scalar modulo the order, so the comparison has to bridge two moduli
// and is left to the method.
int ec_cmp_x_coordinate(const EC_GROUP* group, const EC_JACOBIAN* p, const EC_SCALAR* r) {
  return group->meth->cmp_x_coordinate(group, p, r);
}

TESSIL_END_NAMESPACE
