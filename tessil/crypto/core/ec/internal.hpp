#pragma once
// The inside of the elliptic-curve layer: fixed-size field elements, scalars and points, the
// method table through which every curve plugs in its arithmetic, the group object, and the
// helpers shared by every method.
//
// Field elements and scalars are 9-word arrays (enough for P-521), least significant word first;
// only the low field.N.width (order.N.width) words mean anything. A field element is always
// fully reduced and kept in the representation of the group's method: Montgomery form x R mod p
// for the generic method, P-256 and P-384, the plain integer for P-224 and P-521. The
// representation of 1 is the generator's Z coordinate.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/ec/ec.hpp"

TESSIL_BEGIN_NAMESPACE

inline constexpr size_t EC_MAX_BYTES = 66;
inline constexpr size_t EC_MAX_WORDS = (EC_MAX_BYTES + BN_BYTES - 1) / BN_BYTES;
static_assert(EC_MAX_WORDS <= BN_SMALL_MAX_WORDS);

struct EC_FELEM {
  BN_ULONG words[EC_MAX_WORDS];
};

struct EC_SCALAR {
  BN_ULONG words[EC_MAX_WORDS];
};

// (X/Z^2, Y/Z^3); every point with Z = 0 is the point at infinity, all zeros the canonical one.
struct EC_JACOBIAN {
  EC_FELEM X, Y, Z;
};

// An affine point; it cannot be infinity.
struct EC_AFFINE {
  EC_FELEM X, Y;
};

// The comb table of one point for the generic multiplication.
union EC_PRECOMP {
  EC_AFFINE comb[(1 << 5) - 1];
};

// A private scalar with a number view of the same words (the view owns nothing).
struct EC_WRAPPED_SCALAR {
  BIGNUM bignum;
  EC_SCALAR scalar;
};

// Every slot takes the group first. Slots marked optional may be null.
struct ec_method_st {
  // x = X/Z^2, y = Y/Z^3 (either may be null); EC_R_POINT_AT_INFINITY at infinity.
  int (*point_get_affine_coordinates)(const EC_GROUP*, const EC_JACOBIAN*, EC_FELEM* x,
                                      EC_FELEM* y);
  // Optional. Fails when any input is at infinity.
  int (*jacobian_to_affine_batch)(const EC_GROUP*, EC_AFFINE* out, const EC_JACOBIAN* in,
                                  size_t num);
  // out = a + b for every input; out may be a or b.
  void (*add)(const EC_GROUP*, EC_JACOBIAN* r, const EC_JACOBIAN* a, const EC_JACOBIAN* b);
  // out = 2 a; out may be a.
  void (*dbl)(const EC_GROUP*, EC_JACOBIAN* r, const EC_JACOBIAN* a);
  // Constant time in the scalar and the point.
  void (*mul)(const EC_GROUP*, EC_JACOBIAN* r, const EC_JACOBIAN* p, const EC_SCALAR* scalar);
  void (*mul_base)(const EC_GROUP*, EC_JACOBIAN* r, const EC_SCALAR* scalar);
  // Optional. r = s0 p0 + s1 p1 + s2 p2 (p2 and s2 may be null).
  void (*mul_batch)(const EC_GROUP*, EC_JACOBIAN* r, const EC_JACOBIAN* p0, const EC_SCALAR* s0,
                    const EC_JACOBIAN* p1, const EC_SCALAR* s1, const EC_JACOBIAN* p2,
                    const EC_SCALAR* s2);
  // Optional (then mul_public_batch is present). Public scalars, variable time.
  void (*mul_public)(const EC_GROUP*, EC_JACOBIAN* r, const EC_SCALAR* g_scalar,
                     const EC_JACOBIAN* p, const EC_SCALAR* p_scalar);
  // Optional. Public scalars, variable time; 0 on allocation failure.
  int (*mul_public_batch)(const EC_GROUP*, EC_JACOBIAN* r, const EC_SCALAR* g_scalar,
                          const EC_JACOBIAN* points, const EC_SCALAR* scalars, size_t num);
  // Optional. The comb table of p.
  int (*init_precomp)(const EC_GROUP*, EC_PRECOMP* out, const EC_JACOBIAN* p);
  // Optional. r = sum si Pi from comb tables (p1 and p2 may be null).
  void (*mul_precomp)(const EC_GROUP*, EC_JACOBIAN* r, const EC_PRECOMP* p0, const EC_SCALAR* s0,
                      const EC_PRECOMP* p1, const EC_SCALAR* s1, const EC_PRECOMP* p2,
                      const EC_SCALAR* s2);
  void (*felem_mul)(const EC_GROUP*, EC_FELEM* r, const EC_FELEM* a, const EC_FELEM* b);
  void (*felem_sqr)(const EC_GROUP*, EC_FELEM* r, const EC_FELEM* a);
  // The plain value big-endian in exactly the byte length of p.
  void (*felem_to_bytes)(const EC_GROUP*, uint8_t* out, size_t* out_len, const EC_FELEM* in);
  // The byte length of p and a value below p, else EC_R_DECODE_ERROR.
  int (*felem_from_bytes)(const EC_GROUP*, EC_FELEM* out, const uint8_t* in, size_t len);
  // Optional. r = (num words) mod p, num at most twice the width.
  void (*felem_reduce)(const EC_GROUP*, EC_FELEM* out, const BN_ULONG* words, size_t num);
  // Optional. r = a^e for a public exponent.
  void (*felem_exp)(const EC_GROUP*, EC_FELEM* out, const EC_FELEM* a, const BN_ULONG* exp,
                    size_t num_exp);
  // Montgomery form modulo n: out = a^-1, 0 for 0; constant time.
  void (*scalar_inv0_montgomery)(const EC_GROUP*, EC_SCALAR* out, const EC_SCALAR* in);
  // out = a^-1 R mod n for a plain nonzero a; 0 for a = 0; variable time.
  int (*scalar_to_montgomery_inv_vartime)(const EC_GROUP*, EC_SCALAR* out, const EC_SCALAR* in);
  // 1 when the point is finite and x mod n equals r; variable time.
  int (*cmp_x_coordinate)(const EC_GROUP*, const EC_JACOBIAN* p, const EC_SCALAR* r);
};

struct ec_point_st {
  EC_GROUP* group;
  EC_JACOBIAN raw;
};

struct ec_group_st {
  const EC_METHOD* meth;
  EC_POINT generator;  // its group is this group; Z is the representation of 1
  BN_MONT_CTX order;
  BN_MONT_CTX field;
  EC_FELEM a, b;
  const char* comment;
  int curve_name;
  uint8_t oid[9];
  uint8_t oid_len;
  int a_is_minus3;
  int has_order;
  int field_greater_than_order;
  point_conversion_form_t conv_form;
  int mutable_ec_group;
};

// The constants of one built-in curve, as the set-up of its group reads them. The tables hold
// `width` words each; gx, gy, b and one are in the method's representation.
struct ec_builtin_curve {
  const char* comment;
  int nid;
  uint8_t oid[9];
  uint8_t oid_len;
  size_t width;
  const BN_ULONG* field;
  const BN_ULONG* field_rr;
  BN_ULONG field_n0;
  const BN_ULONG* order;
  const BN_ULONG* order_rr;
  BN_ULONG order_n0;
  const BN_ULONG* gx;
  const BN_ULONG* gy;
  const BN_ULONG* b;
  const BN_ULONG* one;  // null: the integer 1
  int a_is_minus3;
};
// Fills a static group from a curve's constants and method (the steps of every _init).
void ec_group_set_up_builtin(EC_GROUP* group, const ec_builtin_curve* curve,
                             const EC_METHOD* meth);
// The constants of the built-in curves in the representation of the named method: the
// Montgomery-form curves (P-256, P-384, secp256k1) and the plain ones (P-224, P-521).
extern const ec_builtin_curve kEcCurveP224;
extern const ec_builtin_curve kEcCurveP256;
extern const ec_builtin_curve kEcCurveP384;
extern const ec_builtin_curve kEcCurveP521;
extern const ec_builtin_curve kEcCurveSecp256k1;

// ---- field elements (felem.cpp) ----

const EC_FELEM* ec_felem_one(const EC_GROUP* group);
int ec_bignum_to_felem(const EC_GROUP* group, EC_FELEM* out, const BIGNUM* in);
int ec_felem_to_bignum(const EC_GROUP* group, BIGNUM* out, const EC_FELEM* in);
void ec_felem_to_bytes(const EC_GROUP* group, uint8_t* out, size_t* out_len, const EC_FELEM* in);
int ec_felem_from_bytes(const EC_GROUP* group, EC_FELEM* out, const uint8_t* in, size_t len);
void ec_felem_neg(const EC_GROUP* group, EC_FELEM* out, const EC_FELEM* a);
void ec_felem_add(const EC_GROUP* group, EC_FELEM* out, const EC_FELEM* a, const EC_FELEM* b);
void ec_felem_sub(const EC_GROUP* group, EC_FELEM* out, const EC_FELEM* a, const EC_FELEM* b);
BN_ULONG ec_felem_non_zero_mask(const EC_GROUP* group, const EC_FELEM* a);
// out = mask ? a : b for an all-ones or all-zero mask.
void ec_felem_select(const EC_GROUP* group, EC_FELEM* out, BN_ULONG mask, const EC_FELEM* a,
                     const EC_FELEM* b);
int ec_felem_equal(const EC_GROUP* group, const EC_FELEM* a, const EC_FELEM* b);

// ---- scalars (scalar.cpp) ----

int ec_bignum_to_scalar(const EC_GROUP* group, EC_SCALAR* out, const BIGNUM* in);
// Variable time: public values only.
int ec_scalar_equal_vartime(const EC_GROUP* group, const EC_SCALAR* a, const EC_SCALAR* b);
int ec_scalar_is_zero(const EC_GROUP* group, const EC_SCALAR* a);
void ec_scalar_add(const EC_GROUP* group, EC_SCALAR* r, const EC_SCALAR* a, const EC_SCALAR* b);
void ec_scalar_to_montgomery(const EC_GROUP* group, EC_SCALAR* r, const EC_SCALAR* a);
void ec_scalar_from_montgomery(const EC_GROUP* group, EC_SCALAR* r, const EC_SCALAR* a);
void ec_scalar_mul_montgomery(const EC_GROUP* group, EC_SCALAR* r, const EC_SCALAR* a,
                              const EC_SCALAR* b);
void ec_scalar_inv0_montgomery(const EC_GROUP* group, EC_SCALAR* r, const EC_SCALAR* a);
int ec_scalar_to_montgomery_inv_vartime(const EC_GROUP* group, EC_SCALAR* r, const EC_SCALAR* a);
void ec_simple_scalar_inv0_montgomery(const EC_GROUP* group, EC_SCALAR* r, const EC_SCALAR* a);
int ec_simple_scalar_to_montgomery_inv_vartime(const EC_GROUP* group, EC_SCALAR* r,
                                               const EC_SCALAR* a);
// A uniform scalar in [1, n - 1]; the 32 bytes go to the generator as additional input.
int ec_random_nonzero_scalar(const EC_GROUP* group, EC_SCALAR* out,
                             const uint8_t additional_data[32]);
// A 6-bit window (five scalar bits and the top bit of the window below) as (-1)^sign digit,
// digit in 0..16, by masks only.
void ec_GFp_nistp_recode_scalar_bits(uint8_t* sign, uint8_t* digit, uint8_t in);

// ---- the generic Montgomery-form method (ec_montgomery.cpp) ----

void ec_GFp_mont_felem_mul(const EC_GROUP* group, EC_FELEM* r, const EC_FELEM* a,
                           const EC_FELEM* b);
void ec_GFp_mont_felem_sqr(const EC_GROUP* group, EC_FELEM* r, const EC_FELEM* a);
void ec_GFp_mont_felem_to_bytes(const EC_GROUP* group, uint8_t* out, size_t* out_len,
                                const EC_FELEM* in);
int ec_GFp_mont_felem_from_bytes(const EC_GROUP* group, EC_FELEM* out, const uint8_t* in,
                                 size_t len);
void ec_GFp_mont_felem_reduce(const EC_GROUP* group, EC_FELEM* out, const BN_ULONG* words,
                              size_t num);
void ec_GFp_mont_felem_exp(const EC_GROUP* group, EC_FELEM* out, const EC_FELEM* a,
                           const BN_ULONG* exp, size_t num_exp);
int ec_GFp_mont_point_get_affine_coordinates(const EC_GROUP* group, const EC_JACOBIAN* point,
                                             EC_FELEM* x, EC_FELEM* y);
int ec_GFp_mont_jacobian_to_affine_batch(const EC_GROUP* group, EC_AFFINE* out,
                                         const EC_JACOBIAN* in, size_t num);
void ec_GFp_mont_add(const EC_GROUP* group, EC_JACOBIAN* out, const EC_JACOBIAN* a,
                     const EC_JACOBIAN* b);
void ec_GFp_mont_dbl(const EC_GROUP* group, EC_JACOBIAN* out, const EC_JACOBIAN* a);
int ec_GFp_mont_cmp_x_coordinate(const EC_GROUP* group, const EC_JACOBIAN* p, const EC_SCALAR* r);

// ---- generic scalar multiplication (simple_mul.cpp, wnaf.cpp) ----
//
// All but the public batch run in constant time in the scalars: the sequence of doublings,
// additions and full table scans depends only on the order's and the field's bit lengths.

// 5-bit fixed window over a 32-entry table.
void ec_GFp_mont_mul(const EC_GROUP* group, EC_JACOBIAN* r, const EC_JACOBIAN* p,
                     const EC_SCALAR* scalar);
void ec_GFp_mont_mul_base(const EC_GROUP* group, EC_JACOBIAN* r, const EC_SCALAR* scalar);
// r = s0 p0 + s1 p1 + s2 p2 with signed 6-bit windows (p2 and s2 may be null).
void ec_GFp_mont_mul_batch(const EC_GROUP* group, EC_JACOBIAN* r, const EC_JACOBIAN* p0,
                           const EC_SCALAR* s0, const EC_JACOBIAN* p1, const EC_SCALAR* s1,
                           const EC_JACOBIAN* p2, const EC_SCALAR* s2);
// The signed window of `scalar` at bit i, chosen from the 17-entry table j P.
void ec_GFp_mont_batch_get_window(const EC_GROUP* group, EC_JACOBIAN* out,
                                  const EC_JACOBIAN precomp[17], const EC_SCALAR* scalar,
                                  unsigned i);
// The 31-entry comb table of p (affine); 0 when p is infinity.
int ec_GFp_mont_init_precomp(const EC_GROUP* group, EC_PRECOMP* out, const EC_JACOBIAN* p);
// The comb entry for column i of `scalar`.
void ec_GFp_mont_get_comb_window(const EC_GROUP* group, EC_JACOBIAN* out,
                                 const EC_PRECOMP* precomp, const EC_SCALAR* scalar, unsigned i);
void ec_GFp_mont_mul_precomp(const EC_GROUP* group, EC_JACOBIAN* r, const EC_PRECOMP* p0,
                             const EC_SCALAR* s0, const EC_PRECOMP* p1, const EC_SCALAR* s1,
                             const EC_PRECOMP* p2, const EC_SCALAR* s2);
// bits + 1 digits of the width-(w + 1) non-adjacent form: each 0 or odd, below 2^w in absolute
// value. 0 < w <= 7, bits != 0. Variable time: public scalars only.
void ec_compute_wNAF(int8_t* out, const EC_SCALAR* scalar, size_t bits, int w);
// r = g_scalar G + sum scalars[i] points[i] (g_scalar may be null, num may be 0). Variable time:
// public scalars only. 0 only when memory for more than three points cannot be had.
int ec_GFp_mont_mul_public_batch(const EC_GROUP* group, EC_JACOBIAN* r, const EC_SCALAR* g_scalar,
                                 const EC_JACOBIAN* points, const EC_SCALAR* scalars, size_t num);

// ---- routines valid in every representation (simple.cpp) ----

void ec_GFp_simple_felem_to_bytes(const EC_GROUP* group, uint8_t* out, size_t* out_len,
                                  const EC_FELEM* in);
int ec_GFp_simple_felem_from_bytes(const EC_GROUP* group, EC_FELEM* out, const uint8_t* in,
                                   size_t len);
void ec_GFp_simple_point_init(EC_JACOBIAN* point);
void ec_GFp_simple_point_set_to_infinity(const EC_GROUP* group, EC_JACOBIAN* point);
void ec_GFp_simple_point_copy(EC_JACOBIAN* dest, const EC_JACOBIAN* src);
void ec_GFp_simple_invert(const EC_GROUP* group, EC_JACOBIAN* point);
int ec_GFp_simple_is_at_infinity(const EC_GROUP* group, const EC_JACOBIAN* point);
// The infinity test of a point on its way to affine form, which fails at infinity: whether the
// point is finite is public even when the point is secret.
int ec_GFp_simple_is_at_infinity_public(const EC_GROUP* group, const EC_JACOBIAN* point);
int ec_GFp_simple_is_on_curve(const EC_GROUP* group, const EC_JACOBIAN* point);
int ec_GFp_simple_points_equal(const EC_GROUP* group, const EC_JACOBIAN* a, const EC_JACOBIAN* b);
int ec_GFp_simple_cmp_x_coordinate(const EC_GROUP* group, const EC_JACOBIAN* p,
                                   const EC_SCALAR* r);
// p, a and b as plain integers (any output may be null).
int ec_GFp_simple_group_get_curve(const EC_GROUP* group, BIGNUM* out_p, BIGNUM* out_a,
                                  BIGNUM* out_b);
// The affine x of a finite point reduced once modulo n (p < 2n for every built-in curve).
int ec_get_x_coordinate_as_scalar(const EC_GROUP* group, EC_SCALAR* out, const EC_JACOBIAN* p);

// ---- points (ec.cpp, oct.cpp) ----

// 1 when point belongs to group; else EC_R_INCOMPATIBLE_OBJECTS, nothing touched.
int ec_point_check_group(const EC_GROUP* group, const EC_POINT* point);

// out = scalar p through the method's mul, constant time; the result must be on the curve (else
// ERR_R_INTERNAL_ERROR).
int ec_point_mul_scalar(const EC_GROUP* group, EC_JACOBIAN* r, const EC_JACOBIAN* p,
                        const EC_SCALAR* scalar);
// out = scalar G through mul_base, constant time, with the same check.
int ec_point_mul_scalar_base(const EC_GROUP* group, EC_JACOBIAN* r, const EC_SCALAR* scalar);
// out = g_scalar G + p_scalar p for public scalars only (mul_public, else mul_public_batch);
// variable time, no check of the result.
int ec_point_mul_scalar_public(const EC_GROUP* group, EC_JACOBIAN* r, const EC_SCALAR* g_scalar,
                               const EC_JACOBIAN* p, const EC_SCALAR* p_scalar);
// out = mask ? a : b for an all-ones or all-zero mask.
void ec_point_select(const EC_GROUP* group, EC_JACOBIAN* out, BN_ULONG mask, const EC_JACOBIAN* a,
                     const EC_JACOBIAN* b);
// The generator when the group has an order, else infinity.
void ec_set_to_safe_point(const EC_GROUP* group, EC_JACOBIAN* out);
void ec_affine_to_jacobian(const EC_GROUP* group, EC_JACOBIAN* out, const EC_AFFINE* p);
int ec_jacobian_to_affine(const EC_GROUP* group, EC_AFFINE* out, const EC_JACOBIAN* p);
// The method's batch conversion, or ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED when it has none.
int ec_jacobian_to_affine_batch(const EC_GROUP* group, EC_AFFINE* out, const EC_JACOBIAN* in,
                                size_t num);
// out = (x, y) when y^2 = x^3 + a x + b; otherwise EC_R_POINT_IS_NOT_ON_CURVE and out = the
// generator's coordinates (unchanged for a group without order). Constant time.
int ec_point_set_affine_coordinates(const EC_GROUP* group, EC_AFFINE* out, const EC_FELEM* x,
                                    const EC_FELEM* y);
// The affine x of a finite point in exactly the byte length of p (EC_R_BUFFER_TOO_SMALL when
// max_out is shorter).
int ec_get_x_coordinate_as_bytes(const EC_GROUP* group, uint8_t* out, size_t* out_len,
                                 size_t max_out, const EC_JACOBIAN* p);
int ec_cmp_x_coordinate(const EC_GROUP* group, const EC_JACOBIAN* p, const EC_SCALAR* r);
// 1 + L for the compressed form, 1 + 2L for the others; EC_R_INVALID_FORM and 0 otherwise.
size_t ec_point_byte_len(const EC_GROUP* group, point_conversion_form_t form);
// The encoding of a finite affine point; 0 when the form is invalid or max_out too short.
size_t ec_point_to_bytes(const EC_GROUP* group, const EC_AFFINE* point,
                         point_conversion_form_t form, uint8_t* buf, size_t max_out);
// An uncompressed encoding (0x04, x, y) of a point on the curve.
int ec_point_from_uncompressed(const EC_GROUP* group, EC_AFFINE* out, const uint8_t* in,
                               size_t len);
int ec_GFp_simple_oct2point(const EC_GROUP* group, EC_POINT* point, const uint8_t* buf,
                            size_t len, BN_CTX* ctx);

TESSIL_END_NAMESPACE
