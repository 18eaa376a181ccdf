#pragma once
// ML-DSA (FIPS 204) parameter sets: one record per call, filled for ML-DSA-44, -65 or -87, and
// the sizes every set shares. The arithmetic and encodings take the record instead of being
// compiled once per set.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

inline constexpr int32_t ML_DSA_Q = 8380417;            // 2^23 - 2^13 + 1
inline constexpr int32_t ML_DSA_QINV = 58728449;        // q^-1 mod 2^32
inline constexpr size_t ML_DSA_N = 256;
inline constexpr int ML_DSA_D = 13;                     // bits dropped from t
inline constexpr size_t ML_DSA_SEEDBYTES = 32;
inline constexpr size_t ML_DSA_CRHBYTES = 64;
inline constexpr size_t ML_DSA_TRBYTES = 64;
inline constexpr size_t ML_DSA_RNDBYTES = 32;
inline constexpr size_t ML_DSA_POLYT1_PACKEDBYTES = 320;
inline constexpr size_t ML_DSA_POLYT0_PACKEDBYTES = 416;
inline constexpr size_t ML_DSA_K_MAX = 8;
inline constexpr size_t ML_DSA_L_MAX = 7;

struct ml_dsa_params {
  uint8_t k;
  uint8_t l;
  size_t eta;
  size_t tau;
  size_t beta;
  size_t gamma1;
  int32_t gamma2;
  size_t omega;
  size_t c_tilde_bytes;
  size_t poly_vech_packed_bytes;
  size_t poly_z_packed_bytes;
  size_t poly_w1_packed_bytes;
  size_t poly_eta_packed_bytes;
  size_t public_key_bytes;
  size_t secret_key_bytes;
  size_t bytes;
};

void ml_dsa_44_params_init(ml_dsa_params* params);
void ml_dsa_65_params_init(ml_dsa_params* params);
void ml_dsa_87_params_init(ml_dsa_params* params);

// The sizes FIPS 204 fixes for each set, as compile-time values for buffers and checks.
inline constexpr size_t ML_DSA_44_PUBLIC_KEY_BYTES = 1312;
inline constexpr size_t ML_DSA_44_PRIVATE_KEY_BYTES = 2560;
inline constexpr size_t ML_DSA_44_SIGNATURE_BYTES = 2420;
inline constexpr size_t ML_DSA_65_PUBLIC_KEY_BYTES = 1952;
inline constexpr size_t ML_DSA_65_PRIVATE_KEY_BYTES = 4032;
inline constexpr size_t ML_DSA_65_SIGNATURE_BYTES = 3309;
inline constexpr size_t ML_DSA_87_PUBLIC_KEY_BYTES = 2592;
inline constexpr size_t ML_DSA_87_PRIVATE_KEY_BYTES = 4896;
inline constexpr size_t ML_DSA_87_SIGNATURE_BYTES = 4627;

// Stop the process when a record carries a value the code has no form for. The three records
// above never reach them; the texts are what the process prints as it stops.
#define ML_DSA_ASSERT_ETA(params) TESSIL_CHECK((params->eta == 2) || (params->eta == 4))
#define ML_DSA_ASSERT_GAMMA1(params) \
  TESSIL_CHECK((params->gamma1 == (1 << 17)) || (params->gamma1 == (1 << 19)))
#define ML_DSA_ASSERT_GAMMA2(params) \
  TESSIL_CHECK((params->gamma2 == 261888) || (params->gamma2 == 95232))

TESSIL_END_NAMESPACE
