#pragma once
// Elliptic-curve groups: the five built-in short-Weierstrass curves y^2 = x^3 + a x + b over a
// prime field (P-224, P-256, P-384, P-521 and secp256k1), each a process-wide constant object
// built once on first use and shared by every thread. There is no constructor for other curves.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/internal.hpp"
#include "tessil/crypto/obj/nid.hpp"

TESSIL_BEGIN_NAMESPACE

// Reasons of the elliptic-curve library (ERR_LIB_EC).
inline constexpr int EC_R_BUFFER_TOO_SMALL = 100;
inline constexpr int EC_R_BIGNUM_OUT_OF_RANGE = 101;
inline constexpr int EC_R_INCOMPATIBLE_OBJECTS = 106;
inline constexpr int EC_R_INVALID_COMPRESSED_POINT = 107;
inline constexpr int EC_R_INVALID_COMPRESSION_BIT = 108;
inline constexpr int EC_R_INVALID_ENCODING = 109;
inline constexpr int EC_R_INVALID_FORM = 111;
inline constexpr int EC_R_POINT_AT_INFINITY = 119;
inline constexpr int EC_R_POINT_IS_NOT_ON_CURVE = 120;
inline constexpr int EC_R_UNKNOWN_GROUP = 123;
inline constexpr int EC_R_DECODE_ERROR = 128;
inline constexpr int EC_R_INVALID_SCALAR = 133;

enum point_conversion_form_t {
  POINT_CONVERSION_COMPRESSED = 2,
  POINT_CONVERSION_UNCOMPRESSED = 4,
  POINT_CONVERSION_HYBRID = 6,
};

struct ec_group_st;
using EC_GROUP = ec_group_st;
struct ec_method_st;
using EC_METHOD = ec_method_st;
struct ec_point_st;
using EC_POINT = ec_point_st;
struct cbb_st;

// The built-in groups; never null, never to be freed (EC_GROUP_free ignores them).
const EC_GROUP* EC_group_p224();
const EC_GROUP* EC_group_p256();
const EC_GROUP* EC_group_p384();
const EC_GROUP* EC_group_p521();
const EC_GROUP* EC_group_secp256k1();

// The built-in group of that object number (the static object itself), or null with
// EC_R_UNKNOWN_GROUP.
EC_GROUP* EC_GROUP_new_by_curve_name(int nid);
// Nothing for null or a built-in group.
void EC_GROUP_free(EC_GROUP* group);
// A built-in group is returned as it is; null for null or when a copy fails.
EC_GROUP* EC_GROUP_dup(const EC_GROUP* group);
// 0 when the groups are equal, 1 otherwise (never negative); ctx is ignored.
int EC_GROUP_cmp(const EC_GROUP* a, const EC_GROUP* b, BN_CTX* ctx);

// The generator G, or null when the group has no order.
const EC_POINT* EC_GROUP_get0_generator(const EC_GROUP* group);
// The order n; the group must have one.
const BIGNUM* EC_GROUP_get0_order(const EC_GROUP* group);
int EC_GROUP_order_bits(const EC_GROUP* group);
int EC_GROUP_get_curve_name(const EC_GROUP* group);
// The bit length of the field prime.
unsigned EC_GROUP_get_degree(const EC_GROUP* group);
// p, a and b as plain integers; any output may be null; ctx is not used.
int EC_GROUP_get_curve_GFp(const EC_GROUP* group, BIGNUM* out_p, BIGNUM* out_a, BIGNUM* out_b,
                           BN_CTX* ctx);
// "P-224", "P-256", "P-384" and "P-521", exactly; 0 for anything else.
int EC_curve_nist2nid(const char* name);

// The generic Montgomery-form method, and the methods of the NIST curves.
const EC_METHOD* EC_GFp_mont_method();
const EC_METHOD* EC_GFp_nistp224_method();
const EC_METHOD* EC_GFp_nistz256_method();
const EC_METHOD* EC_GFp_nistp384_method();
const EC_METHOD* EC_GFp_nistp521_method();

// ---- points ----
//
// A point's value is always on its curve or infinity: a setter or decoder that fails while
// writing a point leaves it at the group's generator (the safe point). Every function that takes
// a group and a point refuses a point of another group with EC_R_INCOMPATIBLE_OBJECTS without
// touching it. The BN_CTX arguments are accepted and not needed.

// A new point at infinity, or null (a null group: ERR_R_PASSED_NULL_PARAMETER).
EC_POINT* EC_POINT_new(const EC_GROUP* group);
// Null is ignored.
void EC_POINT_free(EC_POINT* point);
int EC_POINT_copy(EC_POINT* dest, const EC_POINT* src);
// A new point on `group` holding src's value, or null (null for a null src).
EC_POINT* EC_POINT_dup(const EC_POINT* src, const EC_GROUP* group);
int EC_POINT_set_to_infinity(const EC_GROUP* group, EC_POINT* point);
int EC_POINT_is_at_infinity(const EC_GROUP* group, const EC_POINT* point);
// Infinity counts as on the curve.
int EC_POINT_is_on_curve(const EC_GROUP* group, const EC_POINT* point, BN_CTX* ctx);
// 0 when equal, 1 when not, -1 when either point belongs to another group.
int EC_POINT_cmp(const EC_GROUP* group, const EC_POINT* a, const EC_POINT* b, BN_CTX* ctx);
// The affine coordinates (x or y may be null); EC_R_POINT_AT_INFINITY at infinity.
int EC_POINT_get_affine_coordinates_GFp(const EC_GROUP* group, const EC_POINT* point, BIGNUM* x,
                                        BIGNUM* y, BN_CTX* ctx);
// (x, y) after checking it lies on the curve (EC_R_POINT_IS_NOT_ON_CURVE) and that both are
// field elements (EC_R_BIGNUM_OUT_OF_RANGE).
int EC_POINT_set_affine_coordinates_GFp(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x,
                                        const BIGNUM* y, BN_CTX* ctx);
// The point with affine x and the y of parity y_bit. The inputs are public.
int EC_POINT_set_compressed_coordinates_GFp(const EC_GROUP* group, EC_POINT* point,
                                            const BIGNUM* x, int y_bit, BN_CTX* ctx);

// SEC 1 octet encodings: infinity is the lone byte 0x00 whatever the form; compressed 0x02/0x03
// then x; uncompressed 0x04 then x and y; hybrid 0x06/0x07 then x and y. The length written, or
// with a null buffer the length needed; 0 on failure.
size_t EC_POINT_point2oct(const EC_GROUP* group, const EC_POINT* point,
                          point_conversion_form_t form, uint8_t* buf, size_t max_out,
                          BN_CTX* ctx);
int EC_POINT_oct2point(const EC_GROUP* group, EC_POINT* point, const uint8_t* buf, size_t len,
                       BN_CTX* ctx);
// Appends the encoding to cbb.
int EC_POINT_point2cbb(cbb_st* out, const EC_GROUP* group, const EC_POINT* point,
                       point_conversion_form_t form, BN_CTX* ctx);

TESSIL_END_NAMESPACE
