// The generic method: field elements in Montgomery form with the field's context, Jacobian
// doubling and addition by the Explicit-Formulas Database formulas (dbl-2001-b for a = -3,
// dbl-2007-bl otherwise, add-2007-bl), conversion to affine one point at a time or in batches
// with one inversion, and the x-coordinate check without an inversion. secp256k1 uses it as it
// is; the P-256 and P-384 methods reuse its field slots.
#include <cstring>

#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/ec/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/crypto/method_table.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

size_t field_width(const EC_GROUP* group) { return static_cast<size_t>(group->field.N.width); }

void felem_inv0(const EC_GROUP* group, EC_FELEM* out, const EC_FELEM* a) {
  bn_mod_inverse0_prime_mont_small(out->words, a->words, field_width(group), &group->field);
}

}  // namespace

// ---- field slots ----

void ec_GFp_mont_felem_mul(const EC_GROUP* group, EC_FELEM* r, const EC_FELEM* a,
                           const EC_FELEM* b) {
  bn_mod_mul_montgomery_small(r->words, a->words, b->words, field_width(group), &group->field);
}

void ec_GFp_mont_felem_sqr(const EC_GROUP* group, EC_FELEM* r, const EC_FELEM* a) {
  bn_mod_mul_montgomery_small(r->words, a->words, a->words, field_width(group), &group->field);
}

void ec_GFp_mont_felem_to_bytes(const EC_GROUP* group, uint8_t* out, size_t* out_len,
                                const EC_FELEM* in) {
  EC_FELEM tmp;
  const size_t width = field_width(group);
  bn_from_montgomery_small(tmp.words, width, in->words, width, &group->field);
  ec_GFp_simple_felem_to_bytes(group, out, out_len, &tmp);
}

int ec_GFp_mont_felem_from_bytes(const EC_GROUP* group, EC_FELEM* out, const uint8_t* in,
                                 size_t len) {
  if (!ec_GFp_simple_felem_from_bytes(group, out, in, len)) {
    return 0;
  }
  bn_to_montgomery_small(out->words, out->words, field_width(group), &group->field);
  return 1;
}

void ec_GFp_mont_felem_reduce(const EC_GROUP* group, EC_FELEM* out, const BN_ULONG* words,
                              size_t num) {
  // words R^-1 mod p, which reduces it, then times R twice.
  const size_t width = field_width(group);
  bn_from_montgomery_small(out->words, width, words, num, &group->field);
  bn_to_montgomery_small(out->words, out->words, width, &group->field);
  bn_to_montgomery_small(out->words, out->words, width, &group->field);
}

void ec_GFp_mont_felem_exp(const EC_GROUP* group, EC_FELEM* out, const EC_FELEM* a,
                           const BN_ULONG* exp, size_t num_exp) {
  bn_mod_exp_mont_small(out->words, a->words, field_width(group), exp, num_exp, &group->field);
}

// ---- conversion to affine ----

int ec_GFp_mont_point_get_affine_coordinates(const EC_GROUP* group, const EC_JACOBIAN* point,
                                             EC_FELEM* x, EC_FELEM* y) {
  if (ec_GFp_simple_is_at_infinity_public(group, point)) {
    TESSIL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  EC_FELEM z1, z2;
  felem_inv0(group, &z1, &point->Z);
  ec_GFp_mont_felem_sqr(group, &z2, &z1);
  if (x != nullptr) {
    ec_GFp_mont_felem_mul(group, x, &point->X, &z2);
  }
  if (y != nullptr) {
    ec_GFp_mont_felem_mul(group, &z2, &z2, &z1);
    ec_GFp_mont_felem_mul(group, y, &point->Y, &z2);
  }
  return 1;
}

int ec_GFp_mont_jacobian_to_affine_batch(const EC_GROUP* group, EC_AFFINE* out,
                                         const EC_JACOBIAN* in, size_t num) {
  if (num == 0) {
    return 1;
  }
  // Prefix products of the Z coordinates, kept in the outputs' X.
  out[0].X = in[0].Z;
  for (size_t i = 1; i < num; i++) {
    ec_GFp_mont_felem_mul(group, &out[i].X, &out[i - 1].X, &in[i].Z);
  }
  // One zero Z makes the product zero.
  if (ec_felem_non_zero_mask(group, &out[num - 1].X) == 0) {
    TESSIL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  EC_FELEM zinvprod;
  felem_inv0(group, &zinvprod, &out[num - 1].X);
  for (size_t i = num - 1; i < num; i--) {
    EC_FELEM zinv, zinv2;
    if (i > 0) {
      ec_GFp_mont_felem_mul(group, &zinv, &zinvprod, &out[i - 1].X);
      ec_GFp_mont_felem_mul(group, &zinvprod, &zinvprod, &in[i].Z);
    } else {
      zinv = zinvprod;
    }
    ec_GFp_mont_felem_sqr(group, &zinv2, &zinv);
    ec_GFp_mont_felem_mul(group, &out[i].X, &in[i].X, &zinv2);
    ec_GFp_mont_felem_mul(group, &out[i].Y, &in[i].Y, &zinv2);
    ec_GFp_mont_felem_mul(group, &out[i].Y, &out[i].Y, &zinv);
  }
  return 1;
}

// ---- doubling and addition ----

void ec_GFp_mont_dbl(const EC_GROUP* group, EC_JACOBIAN* out, const EC_JACOBIAN* a) {
  // Every input is read into temporaries before out is written, so out may be a. Infinity
  // stays infinity: the new Z is 2 Y Z.
  EC_FELEM X3, Y3, Z3, t1, t2;
  if (group->a_is_minus3) {
    // dbl-2001-b.
    EC_FELEM delta, gamma, beta, alpha, fourbeta;
    ec_GFp_mont_felem_sqr(group, &delta, &a->Z);
    ec_GFp_mont_felem_sqr(group, &gamma, &a->Y);
    ec_GFp_mont_felem_mul(group, &beta, &a->X, &gamma);
    // alpha = 3 (X - delta)(X + delta)
    ec_felem_sub(group, &t1, &a->X, &delta);
    ec_felem_add(group, &t2, &a->X, &delta);
    ec_GFp_mont_felem_mul(group, &t1, &t1, &t2);
    ec_felem_add(group, &alpha, &t1, &t1);
    ec_felem_add(group, &alpha, &alpha, &t1);
    // X3 = alpha^2 - 8 beta
    ec_GFp_mont_felem_sqr(group, &X3, &alpha);
    ec_felem_add(group, &fourbeta, &beta, &beta);
    ec_felem_add(group, &fourbeta, &fourbeta, &fourbeta);
    ec_felem_add(group, &t1, &fourbeta, &fourbeta);
    ec_felem_sub(group, &X3, &X3, &t1);
    // Z3 = (Y + Z)^2 - gamma - delta
    ec_felem_add(group, &t1, &a->Y, &a->Z);
    ec_GFp_mont_felem_sqr(group, &Z3, &t1);
    ec_felem_sub(group, &Z3, &Z3, &gamma);
    ec_felem_sub(group, &Z3, &Z3, &delta);
    // Y3 = alpha (4 beta - X3) - 8 gamma^2
    ec_felem_sub(group, &t1, &fourbeta, &X3);
    ec_GFp_mont_felem_mul(group, &Y3, &alpha, &t1);
    ec_felem_add(group, &t1, &gamma, &gamma);
    ec_GFp_mont_felem_sqr(group, &t2, &t1);
    ec_felem_add(group, &t2, &t2, &t2);
    ec_felem_sub(group, &Y3, &Y3, &t2);
  } else {
    // dbl-2007-bl.
    EC_FELEM XX, YY, YYYY, ZZ, S, M;
    ec_GFp_mont_felem_sqr(group, &XX, &a->X);
    ec_GFp_mont_felem_sqr(group, &YY, &a->Y);
    ec_GFp_mont_felem_sqr(group, &YYYY, &YY);
    ec_GFp_mont_felem_sqr(group, &ZZ, &a->Z);
    // S = 2 ((X + YY)^2 - XX - YYYY)
    ec_felem_add(group, &t1, &a->X, &YY);
    ec_GFp_mont_felem_sqr(group, &S, &t1);
    ec_felem_sub(group, &S, &S, &XX);
    ec_felem_sub(group, &S, &S, &YYYY);
    ec_felem_add(group, &S, &S, &S);
    // M = a ZZ^2 + 3 XX
    ec_GFp_mont_felem_sqr(group, &t1, &ZZ);
    ec_GFp_mont_felem_mul(group, &M, &group->a, &t1);
    ec_felem_add(group, &M, &M, &XX);
    ec_felem_add(group, &M, &M, &XX);
    ec_felem_add(group, &M, &M, &XX);
    // X3 = M^2 - 2 S
    ec_GFp_mont_felem_sqr(group, &X3, &M);
    ec_felem_add(group, &t1, &S, &S);
    ec_felem_sub(group, &X3, &X3, &t1);
    // Z3 = (Y + Z)^2 - YY - ZZ
    ec_felem_add(group, &t1, &a->Y, &a->Z);
    ec_GFp_mont_felem_sqr(group, &Z3, &t1);
    ec_felem_sub(group, &Z3, &Z3, &YY);
    ec_felem_sub(group, &Z3, &Z3, &ZZ);
    // Y3 = M (S - X3) - 8 YYYY
    ec_felem_sub(group, &t1, &S, &X3);
    ec_GFp_mont_felem_mul(group, &Y3, &M, &t1);
    ec_felem_add(group, &t2, &YYYY, &YYYY);
    ec_felem_add(group, &t2, &t2, &t2);
    ec_felem_add(group, &t2, &t2, &t2);
    ec_felem_sub(group, &Y3, &Y3, &t2);
  }
  out->X = X3;
  out->Y = Y3;
  out->Z = Z3;
}

void ec_GFp_mont_add(const EC_GROUP* group, EC_JACOBIAN* out, const EC_JACOBIAN* a,
                     const EC_JACOBIAN* b) {
  if (a == b) {
    ec_GFp_mont_dbl(group, out, a);
    return;
  }
  // add-2007-bl, with infinity on either side handled by selects at the end.
  EC_FELEM x_out, y_out, z_out;
  const BN_ULONG z1nz = ec_felem_non_zero_mask(group, &a->Z);
  const BN_ULONG z2nz = ec_felem_non_zero_mask(group, &b->Z);

  EC_FELEM z1z1, z2z2, u1, two_z1z2, s1, u2, h, r;
  ec_GFp_mont_felem_sqr(group, &z1z1, &a->Z);
  ec_GFp_mont_felem_sqr(group, &z2z2, &b->Z);
  ec_GFp_mont_felem_mul(group, &u1, &a->X, &z2z2);
  ec_felem_add(group, &two_z1z2, &a->Z, &b->Z);
  ec_GFp_mont_felem_sqr(group, &two_z1z2, &two_z1z2);
  ec_felem_sub(group, &two_z1z2, &two_z1z2, &z1z1);
  ec_felem_sub(group, &two_z1z2, &two_z1z2, &z2z2);

  // s1 = Y1 Z2^3
  ec_GFp_mont_felem_mul(group, &s1, &b->Z, &z2z2);
  ec_GFp_mont_felem_mul(group, &s1, &s1, &a->Y);
  // h = U2 - U1
  ec_GFp_mont_felem_mul(group, &u2, &b->X, &z1z1);
  ec_felem_sub(group, &h, &u2, &u1);
  const BN_ULONG xneq = ec_felem_non_zero_mask(group, &h);

  ec_GFp_mont_felem_mul(group, &z_out, &h, &two_z1z2);

  // r = 2 (S2 - S1), S2 = Y2 Z1^3
  EC_FELEM z1z1z1, s2;
  ec_GFp_mont_felem_mul(group, &z1z1z1, &a->Z, &z1z1);
  ec_GFp_mont_felem_mul(group, &s2, &b->Y, &z1z1z1);
  ec_felem_sub(group, &r, &s2, &s1);
  ec_felem_add(group, &r, &r, &r);
  const BN_ULONG yneq = ec_felem_non_zero_mask(group, &r);

  // Two equal finite points: the formula degenerates, so double instead. This is the one
  // branch on point values; callers that need constant time never add a point to itself.
  const BN_ULONG is_nontrivial_double = ~xneq & ~yneq & z1nz & z2nz;
  bn_declassify(&is_nontrivial_double, sizeof(is_nontrivial_double));
  if (is_nontrivial_double) {
    ec_GFp_mont_dbl(group, out, a);
    return;
  }

  // I = (2h)^2, J = h I, V = U1 I
  EC_FELEM i, j, v;
  ec_felem_add(group, &i, &h, &h);
  ec_GFp_mont_felem_sqr(group, &i, &i);
  ec_GFp_mont_felem_mul(group, &j, &h, &i);
  ec_GFp_mont_felem_mul(group, &v, &u1, &i);

  // X3 = r^2 - J - 2 V
  ec_GFp_mont_felem_sqr(group, &x_out, &r);
  ec_felem_sub(group, &x_out, &x_out, &j);
  ec_felem_sub(group, &x_out, &x_out, &v);
  ec_felem_sub(group, &x_out, &x_out, &v);

  // Y3 = r (V - X3) - 2 S1 J
  ec_felem_sub(group, &y_out, &v, &x_out);
  ec_GFp_mont_felem_mul(group, &y_out, &y_out, &r);
  EC_FELEM s1j;
  ec_GFp_mont_felem_mul(group, &s1j, &s1, &j);
  ec_felem_sub(group, &y_out, &y_out, &s1j);
  ec_felem_sub(group, &y_out, &y_out, &s1j);

  // a at infinity: b; b at infinity: a.
  ec_felem_select(group, &x_out, z1nz, &x_out, &b->X);
  ec_felem_select(group, &out->X, z2nz, &x_out, &a->X);
  ec_felem_select(group, &y_out, z1nz, &y_out, &b->Y);
  ec_felem_select(group, &out->Y, z2nz, &y_out, &a->Y);
  ec_felem_select(group, &z_out, z1nz, &z_out, &b->Z);
  ec_felem_select(group, &out->Z, z2nz, &z_out, &a->Z);
}

// ---- the x-coordinate check ----

int ec_GFp_mont_cmp_x_coordinate(const EC_GROUP* group, const EC_JACOBIAN* p,
                                 const EC_SCALAR* r) {
  if (!group->field_greater_than_order || group->field.N.width != group->order.N.width) {
    return ec_GFp_simple_cmp_x_coordinate(group, p, r);
  }
  if (ec_GFp_simple_is_at_infinity(group, p)) {
    return 0;
  }
  // x = X / Z^2 equals r exactly when r Z^2 = X. A Montgomery product of the plain r and the
  // Montgomery-form Z^2 is the plain r Z^2, so X is compared out of Montgomery form.
  const size_t width = field_width(group);
  EC_FELEM Z2, X, r_Z2, candidate;
  ec_GFp_mont_felem_sqr(group, &Z2, &p->Z);
  bn_from_montgomery_small(X.words, width, p->X.words, width, &group->field);
  std::memset(&candidate, 0, sizeof(candidate));
  std::memcpy(candidate.words, r->words, width * sizeof(BN_ULONG));
  ec_GFp_mont_felem_mul(group, &r_Z2, &candidate, &Z2);
  if (ec_felem_equal(group, &r_Z2, &X)) {
    return 1;
  }
  // Since p < 2n, an x below p reduces to r modulo n only as r or as r + n.
  EC_FELEM r_plus_n;
  const BN_ULONG carry =
      bn_add_words(r_plus_n.words, candidate.words, group->order.N.d, width);
  if (carry == 0 && bn_less_than_words(r_plus_n.words, group->field.N.d, width)) {
    ec_GFp_mont_felem_mul(group, &r_Z2, &r_plus_n, &Z2);
    if (ec_felem_equal(group, &r_Z2, &X)) {
      return 1;
    }
  }
  return 0;
}

// ---- the method table ----

TESSIL_DEFINE_METHOD_FUNCTION(EC_METHOD, EC_GFp_mont_method) {
  std::memset(out, 0, sizeof(*out));
  out->point_get_affine_coordinates = ec_GFp_mont_point_get_affine_coordinates;
  out->jacobian_to_affine_batch = ec_GFp_mont_jacobian_to_affine_batch;
  out->add = ec_GFp_mont_add;
  out->dbl = ec_GFp_mont_dbl;
  out->mul = ec_GFp_mont_mul;
  out->mul_base = ec_GFp_mont_mul_base;
  out->mul_batch = ec_GFp_mont_mul_batch;
  out->mul_public_batch = ec_GFp_mont_mul_public_batch;
  out->init_precomp = ec_GFp_mont_init_precomp;
  out->mul_precomp = ec_GFp_mont_mul_precomp;
  out->felem_mul = ec_GFp_mont_felem_mul;
  out->felem_sqr = ec_GFp_mont_felem_sqr;
  out->felem_to_bytes = ec_GFp_mont_felem_to_bytes;
  out->felem_from_bytes = ec_GFp_mont_felem_from_bytes;
  out->felem_reduce = ec_GFp_mont_felem_reduce;
  out->felem_exp = ec_GFp_mont_felem_exp;
  out->scalar_inv0_montgomery = ec_simple_scalar_inv0_montgomery;
  out->scalar_to_montgomery_inv_vartime = ec_simple_scalar_to_montgomery_inv_vartime;
  out->cmp_x_coordinate = ec_GFp_mont_cmp_x_coordinate;
}

TESSIL_END_NAMESPACE
