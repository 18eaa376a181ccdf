// The number-theoretic transform of ML-KEM and its inverse (FIPS 203 Algorithms 9 and 10).

#include "tessil/crypto/core/ml_kem/mlkem/native/api.hpp"
#include "tessil/crypto/core/ml_kem/mlkem/poly.hpp"

TESSIL_BEGIN_NAMESPACE

// Cooley-Tukey butterflies, layers of length 128 down to 2. No reduction between layers: each
// layer adds less than 3329 to the magnitude bound, so inputs below 3329 end below 8 * 3329.
void mlk_poly_ntt_c(int16_t r[MLKEM_N]) {
  unsigned k = 1;
  for (unsigned len = 128; len >= 2; len >>= 1) {
    for (unsigned start = 0; start < MLKEM_N; start += 2 * len) {
      const int16_t zeta = mlk_zetas[k++];
      for (unsigned j = start; j < start + len; j++) {
        const int16_t t = mlk_fqmul(r[j + len], zeta);
        r[j + len] = static_cast<int16_t>(static_cast<int32_t>(r[j]) - t);
        r[j] = static_cast<int16_t>(static_cast<int32_t>(r[j]) + t);
      }
    }
  }
}

// Gentleman-Sande butterflies after scaling every coefficient by 2^25 (1/128 and the Montgomery
// factor 2^16 together), which also brings it below 3329; the sums are reduced at once, so every
// output stays below 3329 in magnitude.
void mlk_poly_invntt_tomont_c(int16_t r[MLKEM_N]) {
  for (unsigned j = 0; j < MLKEM_N; j++) r[j] = mlk_fqmul(r[j], MLKEM_INVNTT_SCALE);
  unsigned k = 127;
  for (unsigned len = 2; len <= 128; len <<= 1) {
    for (unsigned start = 0; start < MLKEM_N; start += 2 * len) {
      const int16_t zeta = mlk_zetas[k--];
      for (unsigned j = start; j < start + len; j++) {
        const int16_t t = r[j];
        r[j] = mlk_barrett_reduce(static_cast<int16_t>(static_cast<int32_t>(t) + r[j + len]));
        r[j + len] = mlk_fqmul(static_cast<int16_t>(static_cast<int32_t>(r[j + len]) - t), zeta);
      }
    }
  }
}

void mlkem_poly_ntt(mlk_poly* p) {
  if (mlk_ntt_native(p->coeffs) == MLK_NATIVE_FUNC_SUCCESS) return;
  mlk_poly_ntt_c(p->coeffs);
}

void mlkem_poly_invntt_tomont(mlk_poly* p) {
  if (mlk_intt_native(p->coeffs) == MLK_NATIVE_FUNC_SUCCESS) return;
  mlk_poly_invntt_tomont_c(p->coeffs);
}

TESSIL_END_NAMESPACE
