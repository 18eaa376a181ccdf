// The k-fold ML-KEM operations and the cached base multiplication with accumulation.

#include "tessil/crypto/core/ml_kem/mlkem/poly_k.hpp"

#include "tessil/crypto/core/ml_kem/mlkem/native/api.hpp"

// Applies the single-polynomial operations across vectors of 2, 3 or 4 polynomials and forms the
// inner product of two such vectors in the NTT domain. The element-wise operations are loops that
// leave the choice of back end to the callee; the inner product asks a native hook first and runs
// the portable loop when the hook does not report success. Operands travel in a fixed order:
// transform b, compute its cache from the transformed values, then multiply, since a cache taken
// earlier would belong to other coefficients. No state is kept between calls, and array lengths
// are the caller's duty.
TESSIL_BEGIN_NAMESPACE

// For each pair i, two 32-bit sums over the k terms, then one Montgomery reduction each. With
// a below 4096, b any 16-bit value and the cache below 3329, each product is below 2^27 and
// the sum of at most 8 below 2^30, inside the reduction's input range.
void mlk_polyvec_basemul_acc_montgomery_cached_c(mlk_poly* r, const mlk_poly* a,
                                                 const mlk_poly* b,
                                                 const mlk_poly_mulcache* b_cache, unsigned k) {
  for (unsigned i = 0; i < MLKEM_N / 2; i++) {
    // The sums stay unreduced across all k terms. For k = 4 the worst case of t1 is 8 * 4095 *
    // 32768 = 1073479680, just under 2^30 = 1073741824, so a wider a or a larger k would need this
    // bound worked out again.
    int32_t t0 = 0, t1 = 0;
    for (unsigned m = 0; m < k; m++) {
      const int16_t* am = a[m].coeffs;
      const int16_t* bm = b[m].coeffs;
      const int32_t a0 = am[2 * i], a1 = am[2 * i + 1];
      const int32_t b0 = bm[2 * i], b1 = bm[2 * i + 1];
      // The cache already holds b1 times the pair's gamma, which is why one entry serves two
      // coefficients and no zeta is looked up here.
      const int32_t bc = b_cache[m].coeffs[i];
      t0 += a0 * b0 + a1 * bc;
      t1 += a0 * b1 + a1 * b0;
    }
    // At the k = 4 worst case the reduction yields at most about (1073479680 + 32768 * 3329) /
    // 65536, or 18045, in magnitude. That fits 16 bits but exceeds 3329, so callers must not take
    // the result for a reduced one.
    r->coeffs[2 * i] = mlk_montgomery_reduce(t0);
    r->coeffs[2 * i + 1] = mlk_montgomery_reduce(t1);
  }
}

// The vectors are arrays of polynomials, so their coefficients lie back to back.
#define MLK_DEFINE_POLYVEC_OPS(set, K)                                                         \
  void mlkem##set##_polyvec_ntt(mlk_poly* r) {                                                 \
    for (unsigned i = 0; i < K; i++) mlkem_poly_ntt(&r[i]);                                    \
  }                                                                                            \
  void mlkem##set##_polyvec_invntt_tomont(mlk_poly* r) {                                       \
    for (unsigned i = 0; i < K; i++) mlkem_poly_invntt_tomont(&r[i]);                          \
  }                                                                                            \
  void mlkem##set##_polyvec_reduce(mlk_poly* r) {                                              \
    for (unsigned i = 0; i < K; i++) mlkem_poly_reduce(&r[i]);                                 \
  }                                                                                            \
  void mlkem##set##_polyvec_tomont(mlk_poly* r) {                                              \
    for (unsigned i = 0; i < K; i++) mlkem_poly_tomont(&r[i]);                                 \
  }                                                                                            \
  void mlkem##set##_polyvec_add(mlk_poly* r, const mlk_poly* b) {                              \
    for (unsigned i = 0; i < K; i++) mlkem_poly_add(&r[i], &b[i]);                             \
  }                                                                                            \
  void mlkem##set##_polyvec_mulcache_compute(mlk_poly_mulcache* x, const mlk_poly* a) {        \
    for (unsigned i = 0; i < K; i++) mlkem_poly_mulcache_compute(&x[i], &a[i]);                \
  }                                                                                            \
  void mlkem##set##_polyvec_basemul_acc_montgomery_cached(mlk_poly* r, const mlk_poly* a,      \
                                                          const mlk_poly* b,                   \
                                                          const mlk_poly_mulcache* b_cache) {  \
    if (mlk_polyvec_basemul_acc_montgomery_cached_k##K##_native(                               \
            r->coeffs, a[0].coeffs, b[0].coeffs, b_cache[0].coeffs) ==                         \
        MLK_NATIVE_FUNC_SUCCESS) {                                                             \
      return;                                                                                  \
    }                                                                                          \
    mlk_polyvec_basemul_acc_montgomery_cached_c(r, a, b, b_cache, K);                          \
  }

// K must be a plain literal, because it is pasted into the hook's name as well as used as the loop
// bound: 2 selects the hook ending in _k2_native.
MLK_DEFINE_POLYVEC_OPS(512, 2)
MLK_DEFINE_POLYVEC_OPS(768, 3)
MLK_DEFINE_POLYVEC_OPS(1024, 4)

#undef MLK_DEFINE_POLYVEC_OPS

TESSIL_END_NAMESPACE
