#pragma once
// ML-DSA (FIPS 204) over the arithmetic of this folder: the samplers (ExpandA, ExpandS,
// ExpandMask, SampleInBall), key generation, hedged signing of a message or of an external mu,
// verification, and the public key recomputed from a private key. Routines return 0 on
// success and -1 on failure and push nothing on the error queue.
//
// Everything lives on the caller's stack: about 120 KB for ML-DSA-87 signing (the matrix A
// alone is 56 KB), so these are not for small thread stacks.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/params.hpp"
#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/poly.hpp"
#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/polyvec.hpp"

TESSIL_BEGIN_NAMESPACE

inline constexpr size_t ML_DSA_MU_BYTES = 64;
inline constexpr size_t ML_DSA_CONTEXT_MAX = 255;

// Samplers; nonces are two bytes, low byte first.
void ml_dsa_poly_uniform(ml_dsa_poly* a, const uint8_t rho[ML_DSA_SEEDBYTES], uint16_t nonce);
void ml_dsa_polyvec_matrix_expand(const ml_dsa_params* params, polyvecl mat[ML_DSA_K_MAX],
                                  const uint8_t rho[ML_DSA_SEEDBYTES]);
// The rejection step of the secret sampler: at most `count` coefficients from `length` bytes,
// low nibble first; returns how many were written.
unsigned rej_eta(const ml_dsa_params* params, int32_t* a, size_t count, const uint8_t* bytes,
                 size_t length);
void ml_dsa_poly_uniform_eta(const ml_dsa_params* params, ml_dsa_poly* a,
                             const uint8_t rho_prime[ML_DSA_CRHBYTES], uint16_t nonce);
void ml_dsa_polyvecl_uniform_eta(const ml_dsa_params* params, polyvecl* v,
                                 const uint8_t rho_prime[ML_DSA_CRHBYTES], uint16_t base);
void ml_dsa_polyveck_uniform_eta(const ml_dsa_params* params, polyveck* v,
                                 const uint8_t rho_prime[ML_DSA_CRHBYTES], uint16_t base);
void ml_dsa_poly_uniform_gamma1(const ml_dsa_params* params, ml_dsa_poly* a,
                                const uint8_t rho_pp[ML_DSA_CRHBYTES], uint16_t nonce);
void ml_dsa_polyvecl_uniform_gamma1(const ml_dsa_params* params, polyvecl* y,
                                    const uint8_t rho_pp[ML_DSA_CRHBYTES], uint16_t kappa);
void ml_dsa_poly_challenge(const ml_dsa_params* params, ml_dsa_poly* c, const uint8_t* c_tilde);

// Deterministic key generation from the 32-byte seed; always 0.
int ml_dsa_keypair_internal(const ml_dsa_params* params, uint8_t* pk, uint8_t* sk,
                            const uint8_t seed[ML_DSA_SEEDBYTES]);
// Draws the seed (kept by the caller) from the random generator; -1 when it fails.
int ml_dsa_keypair(const ml_dsa_params* params, uint8_t* pk, uint8_t* sk,
                   uint8_t seed[ML_DSA_SEEDBYTES]);

// Writes params->bytes bytes to sig. With external_mu, `message` is the 64-byte mu itself and
// the prefix is not used.
int ml_dsa_sign_internal(const ml_dsa_params* params, uint8_t* sig, size_t* sig_len,
                         const uint8_t* message, size_t message_len, const uint8_t* prefix,
                         size_t prefix_len, const uint8_t rnd[ML_DSA_RNDBYTES], const uint8_t* sk,
                         int external_mu);
int ml_dsa_sign(const ml_dsa_params* params, uint8_t* sig, size_t* sig_len, const uint8_t* message,
                size_t message_len, const uint8_t* context, size_t context_len, const uint8_t* sk);
// mu must be exactly 64 bytes: any other length is refused before it is read.
int ml_dsa_extmu_sign(const ml_dsa_params* params, uint8_t* sig, size_t* sig_len, const uint8_t* mu,
                      size_t mu_len, const uint8_t* sk);

int ml_dsa_verify_internal(const ml_dsa_params* params, const uint8_t* sig, size_t sig_len,
                           const uint8_t* message, size_t message_len, const uint8_t* prefix,
                           size_t prefix_len, const uint8_t* pk, int external_mu);
int ml_dsa_verify(const ml_dsa_params* params, const uint8_t* sig, size_t sig_len,
                  const uint8_t* message, size_t message_len, const uint8_t* context,
                  size_t context_len, const uint8_t* pk);
// mu must be exactly 64 bytes, as for signing.
int ml_dsa_extmu_verify(const ml_dsa_params* params, const uint8_t* sig, size_t sig_len,
                        const uint8_t* mu, size_t mu_len, const uint8_t* pk);

// Writes the public key recomputed from sk; 0 when the recomputed tr equals the stored one.
int ml_dsa_pack_pk_from_sk(const ml_dsa_params* params, uint8_t* pk, const uint8_t* sk);

TESSIL_END_NAMESPACE
