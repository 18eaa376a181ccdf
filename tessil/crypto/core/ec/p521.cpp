// The P-521 method: plain field elements modulo p = 2^521 - 1 on the verified P-521 routines,
// each two-form routine chosen per call by its selector; doubling, variable-point
// multiplication and inversion by those routines, addition and the generator and public
// multiplications by the shared Jacobian layer, and the generic plain byte conversions and
// x-coordinate check.
#include <cstring>

#include "tessil/crypto/core/ec/ec_nistp_method.hpp"
#include "tessil/crypto/core/ec/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/method_table.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum_tessil.hpp"

// Fills two tables: one of packed nine-limb field and point operations, one of group operations on
// generic elements. The slot template takes P521's conversions, doubling, scalar multiplication
// and inversion, and gives back functions that both tables store. Generic elements are unpacked to
// nine limbs, computed on and packed again, so callers only meet the plain form.
TESSIL_BEGIN_NAMESPACE

namespace {

#include "tessil/crypto/core/ec/p521_table.inc"

using p521_limb_t = uint64_t;
// Eight 64-bit limbs hold 512 bits, 9 too few. The ninth brings the room to 576, and a reduced
// element uses only its low 9 bits.
constexpr size_t kLimbs = 9;
using p521_felem = p521_limb_t[kLimbs];

const p521_limb_t p521_felem_one[kLimbs] = {1, 0, 0, 0, 0, 0, 0, 0, 0};

void p521_felem_add_wrapper(p521_limb_t* c, const p521_limb_t* a, const p521_limb_t* b) {
  bignum_add_p521(c, a, b);
}
void p521_felem_sub_wrapper(p521_limb_t* c, const p521_limb_t* a, const p521_limb_t* b) {
  bignum_sub_p521(c, a, b);
}
void p521_felem_neg_wrapper(p521_limb_t* c, const p521_limb_t* a) { bignum_neg_p521(c, a); }
// Zero gives 0; otherwise the result is some nonzero word, not a 0/1 flag. All limbs are read, so
// the time does not depend on the value. The input must be reduced, since p itself would count as
// nonzero.
p521_limb_t p521_felem_nz(const p521_limb_t* a) {
  p521_limb_t any = 0;
  for (size_t i = 0; i < kLimbs; i++) {
    any |= a[i];
  }
  return any;
}

// The element's first 66 bytes, little-endian.
void p521_from_generic(p521_limb_t* out, const EC_FELEM* in) {
  bignum_fromlebytes_p521(out, reinterpret_cast<const uint8_t*>(in->words));
}
// The whole element is cleared first, so its last 6 bytes are always zero.
void p521_to_generic(EC_FELEM* out, const p521_limb_t* in) {
  // Clearing comes before the input is read, so in must not lie inside out.
  std::memset(out->words, 0, sizeof(out->words));
  bignum_tolebytes_p521(reinterpret_cast<uint8_t*>(out->words), in);
}

struct P521 {
  static constexpr size_t kLimbs = 9;
  static void from_generic(p521_limb_t* out, const EC_FELEM* in) { p521_from_generic(out, in); }
  static void to_generic(EC_FELEM* out, const p521_limb_t* in) { p521_to_generic(out, in); }
  static const ec_nistp_meth* methods() { return p521_methods(); }
  static void double_packed(p521_limb_t* out, const p521_limb_t* in) {
    p521_jdouble_selector(out, in);
  }
  static void scalar_mul_packed(p521_limb_t* out, const uint64_t* scalar, const p521_limb_t* in) {
    p521_jscalarmul_selector(out, scalar, in);
  }
  static void mul(p521_limb_t* c, const p521_limb_t* a, const p521_limb_t* b) {
    bignum_mul_p521_selector(c, a, b);
  }
  static void sqr(p521_limb_t* c, const p521_limb_t* a) { bignum_sqr_p521_selector(c, a); }
  // Gives z^-2, the factor that turns a Jacobian X into an affine x: z = 2 gives 1/4. Zero has no
  // inverse, so z must be nonzero.
  static void invert_z2(p521_limb_t* zinv2, const p521_limb_t* z) {
    p521_felem zinv;
    bignum_inv_p521(zinv, z);
    bignum_sqr_p521_selector(zinv2, zinv);
  }
};
using Slots = ec_nistp_method_slots<P521>;

// Both inputs are copied to locals before r is written, so r may be a or b.
void ec_GFp_nistp521_felem_mul(const EC_GROUP* /*group*/, EC_FELEM* r, const EC_FELEM* a,
                               const EC_FELEM* b) {
  p521_felem x, y, z;
  p521_from_generic(x, a);
  p521_from_generic(y, b);
  bignum_mul_p521_selector(z, x, y);
  p521_to_generic(r, z);
}

void ec_GFp_nistp521_felem_sqr(const EC_GROUP* /*group*/, EC_FELEM* r, const EC_FELEM* a) {
  p521_felem x, z;
  p521_from_generic(x, a);
  bignum_sqr_p521_selector(z, x);
  p521_to_generic(r, z);
}

}  // namespace

TESSIL_DEFINE_METHOD_FUNCTION(ec_nistp_meth, p521_methods) {
  out->felem_num_limbs = kLimbs;
  // The size of p, not of the 576-bit storage.
  out->felem_num_bits = 521;
  out->felem_add = p521_felem_add_wrapper;
  out->felem_sub = p521_felem_sub_wrapper;
  out->felem_mul = bignum_mul_p521_selector;
  out->felem_sqr = bignum_sqr_p521_selector;
  out->felem_neg = p521_felem_neg_wrapper;
  out->felem_nz = p521_felem_nz;
  out->felem_one = p521_felem_one;
  out->point_dbl = Slots::point_double;
  out->point_add = Slots::point_add;
  // The four-dimensional table is passed as a pointer to its first limb, so its user must know the
  // layout.
  out->scalar_mul_base_table = &p521_g_pre_comp[0][0][0][0];
}

TESSIL_DEFINE_METHOD_FUNCTION(EC_METHOD, EC_GFp_nistp521_method) {
  // Slots not assigned below stay null.
  std::memset(out, 0, sizeof(*out));
  out->point_get_affine_coordinates = Slots::get_affine;
  out->add = Slots::add;
  out->dbl = Slots::dbl;
  out->mul = Slots::mul;
  out->mul_base = Slots::mul_base;
  out->mul_public = Slots::mul_public;
  out->felem_mul = ec_GFp_nistp521_felem_mul;
  out->felem_sqr = ec_GFp_nistp521_felem_sqr;
  // These generic conversions fit because elements are kept as plain integers, not in Montgomery
  // form.
  out->felem_to_bytes = ec_GFp_simple_felem_to_bytes;
  out->felem_from_bytes = ec_GFp_simple_felem_from_bytes;
  out->scalar_inv0_montgomery = ec_simple_scalar_inv0_montgomery;
  out->scalar_to_montgomery_inv_vartime = ec_simple_scalar_to_montgomery_inv_vartime;
  out->cmp_x_coordinate = ec_GFp_simple_cmp_x_coordinate;
}

TESSIL_END_NAMESPACE
