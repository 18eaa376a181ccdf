#pragma once
// ML-DSA polynomials: 256 signed 32-bit coefficients, coefficient i the factor of X^i, in the
// ring Z_q[X]/(X^256 + 1). Nothing reduces unless its name says so.

#include <cstdint>

#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/params.hpp"

TESSIL_BEGIN_NAMESPACE

struct ml_dsa_poly {
  int32_t coeffs[ML_DSA_N];
};

void ml_dsa_poly_add(ml_dsa_poly* c, const ml_dsa_poly* a, const ml_dsa_poly* b);
void ml_dsa_poly_sub(ml_dsa_poly* c, const ml_dsa_poly* a, const ml_dsa_poly* b);
void ml_dsa_poly_shiftl(ml_dsa_poly* a);
void ml_dsa_poly_reduce(ml_dsa_poly* a);
void ml_dsa_poly_caddq(ml_dsa_poly* a);
void ml_dsa_poly_ntt(ml_dsa_poly* a);
void ml_dsa_poly_invntt_tomont(ml_dsa_poly* a);
void ml_dsa_poly_pointwise_montgomery(ml_dsa_poly* c, const ml_dsa_poly* a, const ml_dsa_poly* b);
void ml_dsa_poly_power2round(ml_dsa_poly* a1, ml_dsa_poly* a0, const ml_dsa_poly* a);
void ml_dsa_poly_decompose(const ml_dsa_params* params, ml_dsa_poly* a1, ml_dsa_poly* a0,
                           const ml_dsa_poly* a);
// Returns the number of ones written to h.
unsigned ml_dsa_poly_make_hint(const ml_dsa_params* params, ml_dsa_poly* h, const ml_dsa_poly* a0,
                               const ml_dsa_poly* a1);
void ml_dsa_poly_use_hint(const ml_dsa_params* params, ml_dsa_poly* b, const ml_dsa_poly* a,
                          const ml_dsa_poly* h);
// 1 when B exceeds (q - 1) / 8 or some coefficient has absolute value B or more, else 0. Every
// coefficient is examined, without a branch on its value. Inputs reduced by ml_dsa_reduce32.
int ml_dsa_poly_chknorm(const ml_dsa_poly* a, int32_t B);

TESSIL_END_NAMESPACE
