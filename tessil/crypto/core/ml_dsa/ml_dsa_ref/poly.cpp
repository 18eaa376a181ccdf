/*
 * Applies scalar and transform routines to whole polynomials, coefficient by coefficient.
 * Addition, subtraction and shifting let values grow, so the caller has to keep them within
 * int32_t and reduce in time. The norm check and the hint count condense a polynomial into one
 * number.
 */
#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/poly.hpp"

#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/ntt.hpp"
#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/reduce.hpp"
#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/rounding.hpp"

TESSIL_BEGIN_NAMESPACE

void ml_dsa_poly_add(ml_dsa_poly* c, const ml_dsa_poly* a, const ml_dsa_poly* b) {
  for (size_t i = 0; i < ML_DSA_N; ++i) c->coeffs[i] = a->coeffs[i] + b->coeffs[i];
}

void ml_dsa_poly_sub(ml_dsa_poly* c, const ml_dsa_poly* a, const ml_dsa_poly* b) {
  for (size_t i = 0; i < ML_DSA_N; ++i) c->coeffs[i] = a->coeffs[i] - b->coeffs[i];
}

// The product fits while the magnitude stays below 2^18. A 10-bit value is fine: 1023 * 8192 =
// 8380416.
void ml_dsa_poly_shiftl(ml_dsa_poly* a) {
  // Multiplying instead of shifting keeps negative coefficients well defined.
  for (size_t i = 0; i < ML_DSA_N; ++i) a->coeffs[i] *= 1 << ML_DSA_D;
}

void ml_dsa_poly_reduce(ml_dsa_poly* a) {
  for (size_t i = 0; i < ML_DSA_N; ++i) a->coeffs[i] = ml_dsa_reduce32(a->coeffs[i]);
}

void ml_dsa_poly_caddq(ml_dsa_poly* a) {
  for (size_t i = 0; i < ML_DSA_N; ++i) a->coeffs[i] = ml_dsa_caddq(a->coeffs[i]);
}

void ml_dsa_poly_ntt(ml_dsa_poly* a) { ml_dsa_ntt(a->coeffs); }

void ml_dsa_poly_invntt_tomont(ml_dsa_poly* a) { ml_dsa_invntt_tomont(a->coeffs); }

// This equals multiplication in the ring only when both inputs are in the NTT domain.
void ml_dsa_poly_pointwise_montgomery(ml_dsa_poly* c, const ml_dsa_poly* a, const ml_dsa_poly* b) {
  for (size_t i = 0; i < ML_DSA_N; ++i) c->coeffs[i] = ml_dsa_fqmul(a->coeffs[i], b->coeffs[i]);
}

void ml_dsa_poly_power2round(ml_dsa_poly* a1, ml_dsa_poly* a0, const ml_dsa_poly* a) {
  for (size_t i = 0; i < ML_DSA_N; ++i) {
    a1->coeffs[i] = ml_dsa_power2round(&a0->coeffs[i], a->coeffs[i]);
  }
}

void ml_dsa_poly_decompose(const ml_dsa_params* params, ml_dsa_poly* a1, ml_dsa_poly* a0,
                           const ml_dsa_poly* a) {
  for (size_t i = 0; i < ML_DSA_N; ++i) {
    a1->coeffs[i] = ml_dsa_decompose(params, &a0->coeffs[i], a->coeffs[i]);
  }
}

unsigned ml_dsa_poly_make_hint(const ml_dsa_params* params, ml_dsa_poly* h, const ml_dsa_poly* a0,
                               const ml_dsa_poly* a1) {
  unsigned ones = 0;
  for (size_t i = 0; i < ML_DSA_N; ++i) {
    h->coeffs[i] = ml_dsa_make_hint(params, a0->coeffs[i], a1->coeffs[i]);
    // Adding works as counting because a hint is 0 or 1.
    ones += static_cast<unsigned>(h->coeffs[i]);
  }
  return ones;
}

void ml_dsa_poly_use_hint(const ml_dsa_params* params, ml_dsa_poly* b, const ml_dsa_poly* a,
                          const ml_dsa_poly* h) {
  for (size_t i = 0; i < ML_DSA_N; ++i) {
    b->coeffs[i] = ml_dsa_use_hint(params, a->coeffs[i], h->coeffs[i]);
  }
}

int ml_dsa_poly_chknorm(const ml_dsa_poly* a, int32_t B) {
  if (B > (ML_DSA_Q - 1) / 8) {
    return 1;
  }
  uint32_t fail = 0;
  for (size_t i = 0; i < ML_DSA_N; ++i) {
    const int32_t c = a->coeffs[i];
    const auto sign = static_cast<int32_t>(value_barrier_u32(static_cast<uint32_t>(c >> 31)));
    // sign is -1 for a negative c, else 0: for c = -5 this is -5 - (-10) = 5. Doubling needs |c|
    // below 2^30, which reduced input satisfies.
    const int32_t magnitude = c - (sign & (2 * c));
    // magnitude >= B exactly when B - 1 - magnitude is negative.
    fail |= static_cast<uint32_t>((B - 1 - magnitude) >> 31);
  }
  // A failing coefficient sets all bits of fail: with B = 78, a magnitude of 78 gives 77 - 78 =
  // -1, while 77 gives 0.
  return static_cast<int>(value_barrier_u32(fail) & 1);
}

TESSIL_END_NAMESPACE
