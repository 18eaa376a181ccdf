#pragma once
// The dispatch hooks between the portable ML-KEM code and its AVX2 back end. Each hook asks
// the capability words afresh at every call; with AVX2 it runs the back end's routine and
// returns MLK_NATIVE_FUNC_SUCCESS, otherwise it touches nothing and returns
// MLK_NATIVE_FUNC_FALLBACK, and the caller runs the portable form. The capability words never
// change after start-up, so every producer and consumer of NTT-domain data in one process takes
// the same side and the two coefficient orders never meet.

#include <cstdint>

#include "tessil/crypto/core/cpucap/cpucap.hpp"
#include "tessil/crypto/core/ml_kem/mlkem/poly.hpp"
#include "tessil/crypto/core/ml_kem/mlkem/native/x86_64/avx2.hpp"
#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

inline constexpr int MLK_NATIVE_FUNC_SUCCESS = 0;
inline constexpr int MLK_NATIVE_FUNC_FALLBACK = -1;

enum mlk_sys_cap { MLK_SYS_CAP_AVX2, MLK_SYS_CAP_REJ_UNIFORM };

// AVX2: bit 5 of word 2 (CPUID leaf 7 EBX, cleared at start-up when the OS does not keep the
// 256-bit register state). The rejection sampler also uses PEXT (BMI2), POPCNT, SSSE3 and
// SSE4.1, so it runs only when all of them are reported; otherwise the portable sampler, whose
// output is the same, runs.
inline bool mlk_sys_check_capability(mlk_sys_cap cap) {
  switch (cap) {
    case MLK_SYS_CAP_AVX2:
      return CRYPTO_is_AVX2_capable();
    case MLK_SYS_CAP_REJ_UNIFORM:
      return CRYPTO_is_AVX2_capable() && CRYPTO_is_BMI2_capable() &&
             CRYPTO_is_POPCNT_capable() && CRYPTO_is_SSSE3_capable() &&
             CRYPTO_is_SSE4_1_capable();
  }
  return false;
}

// True when this call may take the AVX2 side.
inline bool mlk_native_avx2_active() {
  return mlk_sys_check_capability(MLK_SYS_CAP_AVX2) && MLK_HAVE_AVX2_BACKEND;
}

inline int mlk_ntt_native(int16_t r[MLKEM_N]) {
  if (!mlk_native_avx2_active()) return MLK_NATIVE_FUNC_FALLBACK;
  mlkem_ntt_avx2(r, mlkem_qdata);
  return MLK_NATIVE_FUNC_SUCCESS;
}
inline int mlk_intt_native(int16_t r[MLKEM_N]) {
  if (!mlk_native_avx2_active()) return MLK_NATIVE_FUNC_FALLBACK;
  mlkem_invntt_avx2(r, mlkem_qdata);
  return MLK_NATIVE_FUNC_SUCCESS;
}
inline int mlk_poly_reduce_native(int16_t r[MLKEM_N]) {
  if (!mlk_native_avx2_active()) return MLK_NATIVE_FUNC_FALLBACK;
  mlkem_reduce_avx2(r, mlkem_qdata);
  return MLK_NATIVE_FUNC_SUCCESS;
}
inline int mlk_poly_tomont_native(int16_t r[MLKEM_N]) {
  if (!mlk_native_avx2_active()) return MLK_NATIVE_FUNC_FALLBACK;
  mlkem_tomont_avx2(r, mlkem_qdata);
  return MLK_NATIVE_FUNC_SUCCESS;
}
inline int mlk_poly_mulcache_compute_native(int16_t x[MLKEM_N / 2], const int16_t a[MLKEM_N]) {
  if (!mlk_native_avx2_active()) return MLK_NATIVE_FUNC_FALLBACK;
  mlkem_poly_mulcache_compute_avx2(x, a, mlkem_qdata);
  return MLK_NATIVE_FUNC_SUCCESS;
}
inline int mlk_polyvec_basemul_acc_montgomery_cached_k2_native(int16_t r[MLKEM_N],
                                                               const int16_t* a,
                                                               const int16_t* b,
                                                               const int16_t* b_cache) {
  if (!mlk_native_avx2_active()) return MLK_NATIVE_FUNC_FALLBACK;
  mlkem_polyvec_basemul_acc_montgomery_cached_asm_k2(r, a, b, b_cache, mlkem_qdata);
  return MLK_NATIVE_FUNC_SUCCESS;
}
inline int mlk_polyvec_basemul_acc_montgomery_cached_k3_native(int16_t r[MLKEM_N],
                                                               const int16_t* a,
                                                               const int16_t* b,
                                                               const int16_t* b_cache) {
  if (!mlk_native_avx2_active()) return MLK_NATIVE_FUNC_FALLBACK;
  mlkem_polyvec_basemul_acc_montgomery_cached_asm_k3(r, a, b, b_cache, mlkem_qdata);
  return MLK_NATIVE_FUNC_SUCCESS;
}
inline int mlk_polyvec_basemul_acc_montgomery_cached_k4_native(int16_t r[MLKEM_N],
                                                               const int16_t* a,
                                                               const int16_t* b,
                                                               const int16_t* b_cache) {
  if (!mlk_native_avx2_active()) return MLK_NATIVE_FUNC_FALLBACK;
  mlkem_polyvec_basemul_acc_montgomery_cached_asm_k4(r, a, b, b_cache, mlkem_qdata);
  return MLK_NATIVE_FUNC_SUCCESS;
}
// 384 bytes of 12-bit fields from an NTT-domain polynomial in the back end's order.
inline int mlk_poly_tobytes_native(uint8_t r[MLKEM_POLYBYTES], const int16_t a[MLKEM_N]) {
  if (!mlk_native_avx2_active()) return MLK_NATIVE_FUNC_FALLBACK;
  mlkem_ntttobytes_avx2(r, a, mlkem_qdata);
  return MLK_NATIVE_FUNC_SUCCESS;
}
inline int mlk_poly_frombytes_native(int16_t r[MLKEM_N], const uint8_t a[MLKEM_POLYBYTES]) {
  if (!mlk_native_avx2_active()) return MLK_NATIVE_FUNC_FALLBACK;
  mlkem_nttfrombytes_avx2(r, a, mlkem_qdata);
  return MLK_NATIVE_FUNC_SUCCESS;
}
// The number of coefficients written (all from offset 0), or -1 when the back end declines:
// it serves only a whole first batch (len 256, buflen a non-zero multiple of 12), and only
// when the processor reports every instruction set the sampler uses.
inline int mlk_rej_uniform_native(int16_t* r, unsigned len, const uint8_t* buf, unsigned buflen) {
  if (!MLK_HAVE_AVX2_BACKEND || !mlk_sys_check_capability(MLK_SYS_CAP_REJ_UNIFORM) ||
      len != MLKEM_N || buflen == 0 || buflen % 12 != 0) {
    return MLK_NATIVE_FUNC_FALLBACK;
  }
  return static_cast<int>(mlkem_rej_uniform_asm(r, buf, buflen, mlkem_rej_uniform_table));
}
// Puts a freshly sampled matrix entry into the back end's coefficient order; nothing on the
// portable side.
inline void mlk_poly_permute_bitrev_to_custom(int16_t r[MLKEM_N]) {
  if (!mlk_native_avx2_active()) return;
  mlkem_nttunpack_avx2(r);
}

TESSIL_END_NAMESPACE
