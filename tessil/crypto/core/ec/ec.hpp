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
inline constexpr int EC_R_BIGNUM_OUT_OF_RANGE = 101;
inline constexpr int EC_R_POINT_AT_INFINITY = 119;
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

// The built-in groups; never null, never to be freed (EC_GROUP_free ignores them).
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

// The generic Montgomery-form method.
const EC_METHOD* EC_GFp_mont_method();

TESSIL_END_NAMESPACE
