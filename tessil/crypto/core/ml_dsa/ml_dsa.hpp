#pragma once
// ML-DSA-44, -65 and -87 per parameter set: key pairs (fresh or from a 32-byte seed), signing a
// message with a context of up to 255 bytes or a 64-byte external mu, verifying both, and the
// public key recomputed from a private key. Each returns 1 on success and 0 on failure.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

#define TESSIL_ML_DSA_DECLARE(N)                                                                 \
  int ml_dsa_##N##_keypair(uint8_t* public_key, uint8_t* private_key, uint8_t* seed);           \
  int ml_dsa_##N##_keypair_internal(uint8_t* public_key, uint8_t* private_key,                  \
                                    const uint8_t* seed);                                       \
  int ml_dsa_##N##_sign(const uint8_t* private_key, uint8_t* sig, size_t* sig_len,              \
                        const uint8_t* message, size_t message_len, const uint8_t* ctx_string,  \
                        size_t ctx_string_len);                                                 \
  int ml_dsa_extmu_##N##_sign(const uint8_t* private_key, uint8_t* sig, size_t* sig_len,        \
                              const uint8_t* mu, size_t mu_len);                                \
  int ml_dsa_##N##_verify(const uint8_t* public_key, const uint8_t* sig, size_t sig_len,        \
                          const uint8_t* message, size_t message_len, const uint8_t* ctx_string, \
                          size_t ctx_string_len);                                               \
  int ml_dsa_extmu_##N##_verify(const uint8_t* public_key, const uint8_t* sig, size_t sig_len,  \
                                const uint8_t* mu, size_t mu_len);                              \
  int ml_dsa_##N##_pack_pk_from_sk(uint8_t* public_key, const uint8_t* private_key);

TESSIL_ML_DSA_DECLARE(44)
TESSIL_ML_DSA_DECLARE(65)
TESSIL_ML_DSA_DECLARE(87)
#undef TESSIL_ML_DSA_DECLARE

int ml_dsa_44_keypair_internal_no_self_test(uint8_t* public_key, uint8_t* private_key,
                                            const uint8_t* seed);

TESSIL_END_NAMESPACE
