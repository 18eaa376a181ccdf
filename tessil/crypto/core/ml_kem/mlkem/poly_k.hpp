#pragma once
// ML-KEM vectors and matrices per parameter set (k = 2, 3, 4 for ML-KEM-512, -768, -1024) and
// their k-fold operations. A vector is k consecutive polynomials, a matrix k * k with entry
// (i, j) at index i * k + j; each k-fold operation inherits the bounds of its per-polynomial
// operation.

#include "tessil/crypto/core/ml_kem/mlkem/poly.hpp"

TESSIL_BEGIN_NAMESPACE

using mlk_polyvec512 = mlk_poly[2];
using mlk_polyvec768 = mlk_poly[3];
using mlk_polyvec1024 = mlk_poly[4];
using mlk_polymat512 = mlk_poly[4];
using mlk_polymat768 = mlk_poly[9];
using mlk_polymat1024 = mlk_poly[16];
using mlk_polyvec_mulcache512 = mlk_poly_mulcache[2];
using mlk_polyvec_mulcache768 = mlk_poly_mulcache[3];
using mlk_polyvec_mulcache1024 = mlk_poly_mulcache[4];

#define MLK_DECLARE_POLYVEC_OPS(set)                                                        \
  void mlkem##set##_polyvec_ntt(mlk_poly* r);                                               \
  void mlkem##set##_polyvec_invntt_tomont(mlk_poly* r);                                     \
  void mlkem##set##_polyvec_reduce(mlk_poly* r);                                            \
  void mlkem##set##_polyvec_tomont(mlk_poly* r);                                            \
  void mlkem##set##_polyvec_add(mlk_poly* r, const mlk_poly* b);                            \
  void mlkem##set##_polyvec_mulcache_compute(mlk_poly_mulcache* x, const mlk_poly* a);      \
  /* r = (sum over m < k of a_m o b_m) * 2^-16 in the NTT domain; a: 0 <= c < 4096, b: any \
     16-bit value, b_cache: the caches of b. The result is not reduced further. */          \
  void mlkem##set##_polyvec_basemul_acc_montgomery_cached(mlk_poly* r, const mlk_poly* a,   \
                                                          const mlk_poly* b,                \
                                                          const mlk_poly_mulcache* b_cache);

MLK_DECLARE_POLYVEC_OPS(512)
MLK_DECLARE_POLYVEC_OPS(768)
MLK_DECLARE_POLYVEC_OPS(1024)

#undef MLK_DECLARE_POLYVEC_OPS

TESSIL_END_NAMESPACE
