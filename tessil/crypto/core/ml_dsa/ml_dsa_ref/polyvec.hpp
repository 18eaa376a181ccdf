#pragma once
// Fixed-capacity vectors of ML-DSA polynomials and the matrix A. An operation touches only the
// first l (polyvecl) or k (polyveck) entries of the parameter set; nothing allocates.

#include <cstdint>

#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/params.hpp"
#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/poly.hpp"

TESSIL_BEGIN_NAMESPACE

struct polyvecl {
  ml_dsa_poly vec[ML_DSA_L_MAX];
};

struct polyveck {
  ml_dsa_poly vec[ML_DSA_K_MAX];
};

void ml_dsa_polyvecl_add(const ml_dsa_params* params, polyvecl* w, const polyvecl* u,
                         const polyvecl* v);
void ml_dsa_polyvecl_reduce(const ml_dsa_params* params, polyvecl* v);
void ml_dsa_polyvecl_ntt(const ml_dsa_params* params, polyvecl* v);
void ml_dsa_polyvecl_invntt_tomont(const ml_dsa_params* params, polyvecl* v);
void ml_dsa_polyvecl_pointwise_poly_montgomery(const ml_dsa_params* params, polyvecl* r,
                                               const ml_dsa_poly* a, const polyvecl* v);
// w = sum over j < l of u[j] * v[j] (Montgomery products), without reduction in between.
void ml_dsa_polyvecl_pointwise_acc_montgomery(const ml_dsa_params* params, ml_dsa_poly* w,
                                              const polyvecl* u, const polyvecl* v);
int ml_dsa_polyvecl_chknorm(const ml_dsa_params* params, const polyvecl* v, int32_t B);

void ml_dsa_polyveck_add(const ml_dsa_params* params, polyveck* w, const polyveck* u,
                         const polyveck* v);
void ml_dsa_polyveck_sub(const ml_dsa_params* params, polyveck* w, const polyveck* u,
                         const polyveck* v);
void ml_dsa_polyveck_shiftl(const ml_dsa_params* params, polyveck* v);
void ml_dsa_polyveck_reduce(const ml_dsa_params* params, polyveck* v);
void ml_dsa_polyveck_caddq(const ml_dsa_params* params, polyveck* v);
void ml_dsa_polyveck_ntt(const ml_dsa_params* params, polyveck* v);
void ml_dsa_polyveck_invntt_tomont(const ml_dsa_params* params, polyveck* v);
void ml_dsa_polyveck_pointwise_poly_montgomery(const ml_dsa_params* params, polyveck* r,
                                               const ml_dsa_poly* a, const polyveck* v);
int ml_dsa_polyveck_chknorm(const ml_dsa_params* params, const polyveck* v, int32_t B);
void ml_dsa_polyveck_power2round(const ml_dsa_params* params, polyveck* v1, polyveck* v0,
                                 const polyveck* v);
void ml_dsa_polyveck_decompose(const ml_dsa_params* params, polyveck* v1, polyveck* v0,
                               const polyveck* v);
// Returns the number of ones over the whole vector.
unsigned ml_dsa_polyveck_make_hint(const ml_dsa_params* params, polyveck* h, const polyveck* v0,
                                   const polyveck* v1);
void ml_dsa_polyveck_use_hint(const ml_dsa_params* params, polyveck* w, const polyveck* u,
                              const polyveck* h);

// t[i] = the row A[i] times v, for i < k.
void ml_dsa_polyvec_matrix_pointwise_montgomery(const ml_dsa_params* params, polyveck* t,
                                                const polyvecl mat[ML_DSA_K_MAX],
                                                const polyvecl* v);

TESSIL_END_NAMESPACE
