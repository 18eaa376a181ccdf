/*
 * Lifts the polynomial operations to vectors, entry by entry, over the first l or k entries of the
 * parameter set; the entries beyond are neither read nor written. The matrix product is built from
 * the row product, which in turn uses the pointwise multiply and add. Growth is left to the caller
 * as it is for single polynomials, so reduction is a separate call.
 */
#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/polyvec.hpp"

#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

void ml_dsa_polyvecl_add(const ml_dsa_params* params, polyvecl* w, const polyvecl* u,
                         const polyvecl* v) {
  // Passing the same vector as input and output is fine, since each entry is finished before the
  // next and the polynomial add allows it.
  for (size_t i = 0; i < params->l; ++i) ml_dsa_poly_add(&w->vec[i], &u->vec[i], &v->vec[i]);
}

void ml_dsa_polyvecl_reduce(const ml_dsa_params* params, polyvecl* v) {
  for (size_t i = 0; i < params->l; ++i) ml_dsa_poly_reduce(&v->vec[i]);
}

void ml_dsa_polyvecl_ntt(const ml_dsa_params* params, polyvecl* v) {
  for (size_t i = 0; i < params->l; ++i) ml_dsa_poly_ntt(&v->vec[i]);
}

void ml_dsa_polyvecl_invntt_tomont(const ml_dsa_params* params, polyvecl* v) {
  for (size_t i = 0; i < params->l; ++i) ml_dsa_poly_invntt_tomont(&v->vec[i]);
}

void ml_dsa_polyvecl_pointwise_poly_montgomery(const ml_dsa_params* params, polyvecl* r,
                                               const ml_dsa_poly* a, const polyvecl* v) {
  for (size_t i = 0; i < params->l; ++i) ml_dsa_poly_pointwise_montgomery(&r->vec[i], a, &v->vec[i]);
}

// Both vectors must be in the NTT domain, where a dot product of polynomials becomes a sum of
// pointwise products.
void ml_dsa_polyvecl_pointwise_acc_montgomery(const ml_dsa_params* params, ml_dsa_poly* w,
                                              const polyvecl* u, const polyvecl* v) {
  ml_dsa_poly t;
  // The first product goes straight into w, which saves clearing it and assumes l is at least 1. w
  // must not be one of the later entries of u or v, as those are still to be read.
  ml_dsa_poly_pointwise_montgomery(w, &u->vec[0], &v->vec[0]);
  for (size_t i = 1; i < params->l; ++i) {
    ml_dsa_poly_pointwise_montgomery(&t, &u->vec[i], &v->vec[i]);
    // If each product is below q in magnitude, the longest sum, with l = 7, stays below 7 *
    // 8380417 = 58662919, well within int32_t.
    ml_dsa_poly_add(w, w, &t);
  }
  // The products may derive from secret vectors.
  TESSIL_cleanse(&t, sizeof(t));
}

int ml_dsa_polyvecl_chknorm(const ml_dsa_params* params, const polyvecl* v, int32_t B) {
  int fail = 0;
  // The results are ORed with no early exit, so the loop length does not show which entry failed.
  for (size_t i = 0; i < params->l; ++i) fail |= ml_dsa_poly_chknorm(&v->vec[i], B);
  return fail;
}

void ml_dsa_polyveck_add(const ml_dsa_params* params, polyveck* w, const polyveck* u,
                         const polyveck* v) {
  for (size_t i = 0; i < params->k; ++i) ml_dsa_poly_add(&w->vec[i], &u->vec[i], &v->vec[i]);
}

void ml_dsa_polyveck_sub(const ml_dsa_params* params, polyveck* w, const polyveck* u,
                         const polyveck* v) {
  for (size_t i = 0; i < params->k; ++i) ml_dsa_poly_sub(&w->vec[i], &u->vec[i], &v->vec[i]);
}

void ml_dsa_polyveck_shiftl(const ml_dsa_params* params, polyveck* v) {
  for (size_t i = 0; i < params->k; ++i) ml_dsa_poly_shiftl(&v->vec[i]);
}

void ml_dsa_polyveck_reduce(const ml_dsa_params* params, polyveck* v) {
  for (size_t i = 0; i < params->k; ++i) ml_dsa_poly_reduce(&v->vec[i]);
}

void ml_dsa_polyveck_caddq(const ml_dsa_params* params, polyveck* v) {
  for (size_t i = 0; i < params->k; ++i) ml_dsa_poly_caddq(&v->vec[i]);
}

void ml_dsa_polyveck_ntt(const ml_dsa_params* params, polyveck* v) {
  for (size_t i = 0; i < params->k; ++i) ml_dsa_poly_ntt(&v->vec[i]);
}

void ml_dsa_polyveck_invntt_tomont(const ml_dsa_params* params, polyveck* v) {
  for (size_t i = 0; i < params->k; ++i) ml_dsa_poly_invntt_tomont(&v->vec[i]);
}

// The one polynomial a multiplies each entry, as when a challenge is applied to a vector; a and v
// must both be in the NTT domain.
void ml_dsa_polyveck_pointwise_poly_montgomery(const ml_dsa_params* params, polyveck* r,
                                               const ml_dsa_poly* a, const polyveck* v) {
  for (size_t i = 0; i < params->k; ++i) ml_dsa_poly_pointwise_montgomery(&r->vec[i], a, &v->vec[i]);
}

int ml_dsa_polyveck_chknorm(const ml_dsa_params* params, const polyveck* v, int32_t B) {
  int fail = 0;
  for (size_t i = 0; i < params->k; ++i) fail |= ml_dsa_poly_chknorm(&v->vec[i], B);
  return fail;
}

// v1 receives the high parts and v0 the low parts. The split is at a fixed power of two, so params
// serves just for k here, whereas decompose also passes it down to the rounding.
void ml_dsa_polyveck_power2round(const ml_dsa_params* params, polyveck* v1, polyveck* v0,
                                 const polyveck* v) {
  for (size_t i = 0; i < params->k; ++i) {
    ml_dsa_poly_power2round(&v1->vec[i], &v0->vec[i], &v->vec[i]);
  }
}

void ml_dsa_polyveck_decompose(const ml_dsa_params* params, polyveck* v1, polyveck* v0,
                               const polyveck* v) {
  for (size_t i = 0; i < params->k; ++i) {
    ml_dsa_poly_decompose(params, &v1->vec[i], &v0->vec[i], &v->vec[i]);
  }
}

// The total over all k polynomials is what matters to ml_dsa_pack_sig, whose index area of omega
// bytes is shared by the whole vector.
unsigned ml_dsa_polyveck_make_hint(const ml_dsa_params* params, polyveck* h, const polyveck* v0,
                                   const polyveck* v1) {
  unsigned ones = 0;
  for (size_t i = 0; i < params->k; ++i) {
    ones += ml_dsa_poly_make_hint(params, &h->vec[i], &v0->vec[i], &v1->vec[i]);
  }
  return ones;
}

// h must come from a vector of the same k; the output goes to w and u is left unchanged unless
// they are the same object.
void ml_dsa_polyveck_use_hint(const ml_dsa_params* params, polyveck* w, const polyveck* u,
                              const polyveck* h) {
  for (size_t i = 0; i < params->k; ++i) {
    ml_dsa_poly_use_hint(params, &w->vec[i], &u->vec[i], &h->vec[i]);
  }
}

void ml_dsa_polyvec_matrix_pointwise_montgomery(const ml_dsa_params* params, polyveck* t,
                                                const polyvecl mat[ML_DSA_K_MAX],
                                                const polyvecl* v) {
  // Uses k rows of mat and l entries in each. The sums land in t unreduced, so a caller that goes
  // on adding has to count on up to l products per coefficient.
  for (size_t i = 0; i < params->k; ++i) {
    ml_dsa_polyvecl_pointwise_acc_montgomery(params, &t->vec[i], &mat[i], v);
  }
}

TESSIL_END_NAMESPACE
