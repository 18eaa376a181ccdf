// The group object, the five built-in curves and their lookups.
#include <cstring>

#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/ec/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/crypto/method_table.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {
#include "tessil/crypto/core/ec/builtin_curves.inc"
}  // namespace

const ec_builtin_curve kEcCurveP224 = {
    "NIST P-224", NID_secp224r1, {0x2b, 0x81, 0x04, 0x00, 0x21}, 5, 4,
    kP224Field, kP224FieldRR, kP224FieldN0, kP224Order, kP224OrderRR, kP224OrderN0,
    kP224GX, kP224GY, kP224B, nullptr, 1};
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
const ec_builtin_curve kEcCurveSecp256k1 = {
    "secp256k1", NID_secp256k1, {0x2b, 0x81, 0x04, 0x00, 0x0a}, 5, 4,
    ksecp256k1Field, ksecp256k1FieldRR, ksecp256k1FieldN0, ksecp256k1Order, ksecp256k1OrderRR,
    ksecp256k1OrderN0, ksecp256k1MontGX, ksecp256k1MontGY, ksecp256k1MontB, ksecp256k1FieldR, 0};

namespace {

// The context points straight at the read-only tables; it owns nothing.
void set_static_mont(BN_MONT_CTX* mont, const BN_ULONG* n, const BN_ULONG* rr, BN_ULONG n0,
                     size_t width) {
  bn_mont_ctx_init(mont);
  bn_set_static_words(&mont->N, n, width);
  bn_set_static_words(&mont->RR, rr, width);
  mont->n0[0] = n0;
  mont->n0[1] = 0;
}

int is_static(const EC_GROUP* group) {
  return !group->mutable_ec_group && group->curve_name != NID_undef;
}

}  // namespace

void ec_group_set_up_builtin(EC_GROUP* group, const ec_builtin_curve* curve,
                             const EC_METHOD* meth) {
  std::memset(group, 0, sizeof(*group));
  group->comment = curve->comment;
  group->curve_name = curve->nid;
  std::memcpy(group->oid, curve->oid, sizeof(group->oid));
  group->oid_len = curve->oid_len;
  const size_t width = curve->width;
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
    ec_felem_neg(group, &group->a, one);
    ec_felem_sub(group, &group->a, &group->a, one);
    ec_felem_sub(group, &group->a, &group->a, one);
    group->a_is_minus3 = 1;
  }
  group->has_order = 1;
  group->field_greater_than_order = 1;
  group->conv_form = POINT_CONVERSION_UNCOMPRESSED;
  group->mutable_ec_group = 0;
}

TESSIL_DEFINE_METHOD_FUNCTION(EC_GROUP, EC_group_secp256k1) {
  ec_group_set_up_builtin(out, &kEcCurveSecp256k1, EC_GFp_mont_method());
}

EC_GROUP* EC_GROUP_new_by_curve_name(int nid) {
  switch (nid) {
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
  copy->generator.group = copy;
  bn_mont_ctx_init(&copy->order);
  bn_mont_ctx_init(&copy->field);
  if (BN_MONT_CTX_copy(&copy->order, &group->order) == nullptr ||
      BN_MONT_CTX_copy(&copy->field, &group->field) == nullptr) {
    EC_GROUP_free(copy);
    return nullptr;
  }
  return copy;
}

int EC_GROUP_cmp(const EC_GROUP* a, const EC_GROUP* b, BN_CTX* /*ctx*/) {
  if (a == b) {
    return 0;
  }
  if (a->curve_name != b->curve_name) {
    return 1;
  }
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

const BIGNUM* EC_GROUP_get0_order(const EC_GROUP* group) {
  TESSIL_CHECK(group->has_order);
  return &group->order.N;
}

int EC_GROUP_order_bits(const EC_GROUP* group) {
  return static_cast<int>(BN_num_bits(&group->order.N));
}

int EC_GROUP_get_curve_name(const EC_GROUP* group) { return group->curve_name; }

unsigned EC_GROUP_get_degree(const EC_GROUP* group) { return BN_num_bits(&group->field.N); }

int EC_GROUP_get_curve_GFp(const EC_GROUP* group, BIGNUM* out_p, BIGNUM* out_a, BIGNUM* out_b,
                           BN_CTX* /*ctx*/) {
  return ec_GFp_simple_group_get_curve(group, out_p, out_a, out_b);
}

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

TESSIL_END_NAMESPACE
