#pragma once
// The P-256 method's pieces below its slots, for the method itself and its tests: the generator
// table, the signed-window recodings, and the three multiplications over a chosen set of point
// kernels (the per-call dispatched entries, or the portable forms the tests compare them with).

#include <cstdint>

#include "tessil/crypto/core/ec/internal.hpp"
#include "tessil/crypto/core/ec/p256_kernels.hpp"

TESSIL_BEGIN_NAMESPACE

// Entry j - 1 (j = 1 ... 64) of subtable i (i = 0 ... 36) is the affine point j·2^(7i)·G in
// Montgomery form; 4096-byte aligned.
extern const P256_POINT_AFFINE ecp_nistz256_precomputed[37][64];

// The point kernels and selections a multiplication runs on.
struct p256_kernel_set {
  void (*point_double)(P256_POINT* r, const P256_POINT* a);
  void (*point_add)(P256_POINT* r, const P256_POINT* a, const P256_POINT* b);
  void (*point_add_affine)(P256_POINT* r, const P256_POINT* a, const P256_POINT_AFFINE* b);
  void (*select_w5)(P256_POINT* val, const P256_POINT in_t[16], int index);
  void (*select_w7)(P256_POINT_AFFINE* val, const P256_POINT_AFFINE in_t[64], int index);
  void (*scalar_mul)(uint64_t res[12], const uint64_t scalar[4], const uint64_t point[12]);
};
// The entries that choose their form at every call, and the portable forms (base kernels,
// 128-bit selections, the verified multiplication's portable form).
extern const p256_kernel_set kP256Dispatched;
extern const p256_kernel_set kP256Portable;

// A (w + 1)-bit window value (carrying the top bit of the window below) as 2·|digit| + sign,
// |digit| at most 2^(w-1); branch-free.
crypto_word_t p256_booth_recode_w7(crypto_word_t in);
crypto_word_t p256_booth_recode_w5(crypto_word_t in);

// r = scalar·G over 37 full table scans and 36 mixed additions, constant time.
void p256_point_mul_base(const p256_kernel_set& k, EC_JACOBIAN* r, const EC_SCALAR* scalar);
// r = scalar·p on the verified variable-point multiplication, constant time.
void p256_point_mul(const p256_kernel_set& k, EC_JACOBIAN* r, const EC_JACOBIAN* p,
                    const EC_SCALAR* scalar);
// r = g_scalar·G + p_scalar·p, variable time: public inputs only.
void p256_points_mul_public(const p256_kernel_set& k, EC_JACOBIAN* r, const EC_SCALAR* g_scalar,
                            const EC_JACOBIAN* p, const EC_SCALAR* p_scalar);

// The method's order inversions: out = in^-1 mod n in Montgomery form (0 for 0) by a fixed
// chain; and the variable-time one from a plain scalar (0 when it has no inverse).
void ecp_nistz256_inv0_mod_ord(const EC_GROUP* group, EC_SCALAR* out, const EC_SCALAR* in);
int ecp_nistz256_scalar_to_montgomery_inv_vartime(const EC_GROUP* group, EC_SCALAR* out,
                                                  const EC_SCALAR* in);

TESSIL_END_NAMESPACE
