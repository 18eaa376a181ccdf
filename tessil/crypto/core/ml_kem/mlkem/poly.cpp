// Per-polynomial ML-KEM arithmetic: reduction, Montgomery form, addition and subtraction, and
// the multiplication cache.

#include "tessil/crypto/core/ml_kem/mlkem/poly.hpp"

#include "tessil/crypto/core/ml_kem/mlkem/native/api.hpp"

TESSIL_BEGIN_NAMESPACE

void mlk_poly_reduce_c(int16_t r[MLKEM_N]) {
  for (unsigned i = 0; i < MLKEM_N; i++) {
    r[i] = mlk_scalar_signed_to_unsigned_q(mlk_barrett_reduce(r[i]));
  }
}

void mlk_poly_tomont_c(int16_t r[MLKEM_N]) {
  for (unsigned i = 0; i < MLKEM_N; i++) r[i] = mlk_fqmul(r[i], MLKEM_MONT_SQUARED);
}

// x[j] = a[2j+1] * gamma_j, where gamma_2i = zetas[64 + i] and gamma_(2i+1) = -gamma_2i.
void mlk_poly_mulcache_compute_c(int16_t x[MLKEM_N / 2], const int16_t a[MLKEM_N]) {
  for (unsigned i = 0; i < MLKEM_N / 4; i++) {
    const int16_t zeta = mlk_zetas[64 + i];
    x[2 * i] = mlk_fqmul(a[4 * i + 1], zeta);
    x[2 * i + 1] = mlk_fqmul(a[4 * i + 3], static_cast<int16_t>(-zeta));
  }
}

void mlkem_poly_reduce(mlk_poly* r) {
  if (mlk_poly_reduce_native(r->coeffs) == MLK_NATIVE_FUNC_SUCCESS) return;
  mlk_poly_reduce_c(r->coeffs);
}

void mlkem_poly_tomont(mlk_poly* r) {
  if (mlk_poly_tomont_native(r->coeffs) == MLK_NATIVE_FUNC_SUCCESS) return;
  mlk_poly_tomont_c(r->coeffs);
}

void mlkem_poly_add(mlk_poly* r, const mlk_poly* b) {
  for (unsigned i = 0; i < MLKEM_N; i++) {
    r->coeffs[i] = static_cast<int16_t>(static_cast<int32_t>(r->coeffs[i]) + b->coeffs[i]);
  }
}

void mlkem_poly_sub(mlk_poly* r, const mlk_poly* b) {
  for (unsigned i = 0; i < MLKEM_N; i++) {
    r->coeffs[i] = static_cast<int16_t>(static_cast<int32_t>(r->coeffs[i]) - b->coeffs[i]);
  }
}

void mlkem_poly_mulcache_compute(mlk_poly_mulcache* x, const mlk_poly* a) {
  if (mlk_poly_mulcache_compute_native(x->coeffs, a->coeffs) == MLK_NATIVE_FUNC_SUCCESS) return;
  mlk_poly_mulcache_compute_c(x->coeffs, a->coeffs);
}

TESSIL_END_NAMESPACE
