// The P-384 method: field elements in Montgomery form (R = 2^384) on the verified P-384
// routines, each two-form routine chosen per call by its selector; doubling, variable-point
// multiplication and inversion by those routines, addition and the generator and public
// multiplications by the shared Jacobian layer, and the x-coordinate check without inversion.
#include <cstring>

#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/ec/ec_nistp_method.hpp"
#include "tessil/crypto/core/ec/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/method_table.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

#include "tessil/crypto/core/ec/p384_table.inc"

using p384_limb_t = uint64_t;
constexpr size_t kLimbs = 6;
using p384_felem = p384_limb_t[kLimbs];

const p384_limb_t* const p384_felem_one = montgomery_one_p384;

void p384_felem_add_wrapper(p384_limb_t* c, const p384_limb_t* a, const p384_limb_t* b) {
  bignum_add_p384(c, a, b);
}
void p384_felem_sub_wrapper(p384_limb_t* c, const p384_limb_t* a, const p384_limb_t* b) {
  bignum_sub_p384(c, a, b);
}
void p384_felem_neg_wrapper(p384_limb_t* c, const p384_limb_t* a) { bignum_neg_p384(c, a); }
p384_limb_t p384_felem_nz(const p384_limb_t* a) { return bignum_nonzero_6(a); }

void p384_from_generic(p384_limb_t* out, const EC_FELEM* in) {
  bignum_littleendian_6(out, in->words);
}
// Only the first six words of the element are written.
void p384_to_generic(EC_FELEM* out, const p384_limb_t* in) {
  bignum_littleendian_6(out->words, in);
}

struct P384 {
  static constexpr size_t kLimbs = 6;
  static void from_generic(p384_limb_t* out, const EC_FELEM* in) { p384_from_generic(out, in); }
  static void to_generic(EC_FELEM* out, const p384_limb_t* in) { p384_to_generic(out, in); }
  static const ec_nistp_meth* methods() { return p384_methods(); }
  static void double_packed(p384_limb_t* out, const p384_limb_t* in) {
    p384_montjdouble_selector(out, in);
  }
  static void scalar_mul_packed(p384_limb_t* out, const uint64_t* scalar, const p384_limb_t* in) {
    p384_montjscalarmul_selector(out, scalar, in);
  }
  static void mul(p384_limb_t* c, const p384_limb_t* a, const p384_limb_t* b) {
    bignum_montmul_p384_selector(c, a, b);
  }
  static void sqr(p384_limb_t* c, const p384_limb_t* a) { bignum_montsqr_p384_selector(c, a); }
  static void invert_z2(p384_limb_t* zinv2, const p384_limb_t* z) {
    p384_felem zz;
    bignum_montsqr_p384_selector(zz, z);
    bignum_montinv_p384(zinv2, zz);
  }
};
using Slots = ec_nistp_method_slots<P384>;

void ec_GFp_nistp384_mont_felem_to_bytes(const EC_GROUP* group, uint8_t* out, size_t* out_len,
                                         const EC_FELEM* in) {
  const size_t len = BN_num_bytes(&group->field.N);
  p384_felem plain;
  p384_from_generic(plain, in);
  bignum_deamont_p384_selector(plain, plain);
  bn_words_to_big_endian(out, len, plain, kLimbs);
  *out_len = len;
}

int ec_GFp_nistp384_mont_felem_from_bytes(const EC_GROUP* group, EC_FELEM* out, const uint8_t* in,
                                          size_t len) {
  EC_FELEM tmp;
  if (!ec_GFp_simple_felem_from_bytes(group, &tmp, in, len)) {
    return 0;
  }
  p384_felem mont;
  p384_from_generic(mont, &tmp);
  bignum_tomont_p384_selector(mont, mont);
  p384_to_generic(out, mont);
  return 1;
}

int ec_GFp_nistp384_cmp_x_coordinate(const EC_GROUP* group, const EC_JACOBIAN* p,
                                     const EC_SCALAR* r) {
  if (ec_GFp_simple_is_at_infinity(group, p)) {
    return 0;
  }
  // x = X / Z^2 equals r exactly when r Z^2 = X; with r plain, the Montgomery product r Z^2 is
  // plain, so it is compared with X out of Montgomery form.
  p384_felem Z, Z2, X, X0, t;
  p384_from_generic(Z, &p->Z);
  p384_from_generic(X, &p->X);
  bignum_montmul_p384_selector(Z2, Z, Z);
  bignum_montmul_p384_selector(t, r->words, Z2);
  bignum_deamont_p384_selector(X0, X);
  if (std::memcmp(t, X0, sizeof(t)) == 0) {
    return 1;
  }
  // Since p < 2n, an x below p reduces to r modulo n only as r or as r + n.
  TESSIL_CHECK(group->field.N.width == group->order.N.width);
  p384_felem r_plus_n;
  if (bn_add_words(r_plus_n, r->words, group->order.N.d, kLimbs) != 0 ||
      !bn_less_than_words(r_plus_n, group->field.N.d, kLimbs)) {
    return 0;
  }
  bignum_montmul_p384_selector(t, r_plus_n, Z2);
  return std::memcmp(t, X0, sizeof(t)) == 0;
}

}  // namespace

TESSIL_DEFINE_METHOD_FUNCTION(ec_nistp_meth, p384_methods) {
  out->felem_num_limbs = kLimbs;
  out->felem_num_bits = 384;
  out->felem_add = p384_felem_add_wrapper;
  out->felem_sub = p384_felem_sub_wrapper;
  out->felem_mul = bignum_montmul_p384_selector;
  out->felem_sqr = bignum_montsqr_p384_selector;
  out->felem_neg = p384_felem_neg_wrapper;
  out->felem_nz = p384_felem_nz;
  out->felem_one = p384_felem_one;
  out->point_dbl = Slots::point_double;
  out->point_add = Slots::point_add;
  out->scalar_mul_base_table = &p384_g_pre_comp[0][0][0][0];
}

TESSIL_DEFINE_METHOD_FUNCTION(EC_METHOD, EC_GFp_nistp384_method) {
  std::memset(out, 0, sizeof(*out));
  out->point_get_affine_coordinates = Slots::get_affine;
  out->jacobian_to_affine_batch = ec_GFp_mont_jacobian_to_affine_batch;
  out->add = Slots::add;
  out->dbl = Slots::dbl;
  out->mul = Slots::mul;
  out->mul_base = Slots::mul_base;
  out->mul_batch = ec_GFp_mont_mul_batch;
  out->mul_public = Slots::mul_public;
  out->mul_public_batch = ec_GFp_mont_mul_public_batch;
  out->init_precomp = ec_GFp_mont_init_precomp;
  out->mul_precomp = ec_GFp_mont_mul_precomp;
  out->felem_mul = ec_GFp_mont_felem_mul;
  out->felem_sqr = ec_GFp_mont_felem_sqr;
  out->felem_to_bytes = ec_GFp_nistp384_mont_felem_to_bytes;
  out->felem_from_bytes = ec_GFp_nistp384_mont_felem_from_bytes;
  out->felem_reduce = ec_GFp_mont_felem_reduce;
  out->felem_exp = ec_GFp_mont_felem_exp;
  out->scalar_inv0_montgomery = ec_simple_scalar_inv0_montgomery;
  out->scalar_to_montgomery_inv_vartime = ec_simple_scalar_to_montgomery_inv_vartime;
  out->cmp_x_coordinate = ec_GFp_nistp384_cmp_x_coordinate;
}

TESSIL_END_NAMESPACE
