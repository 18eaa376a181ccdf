#pragma once
// The glue between the byte-level X25519 and Ed25519 functions and the verified fixed-size
// routines. Each routine picks the MULX or the portable form at every call.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

// The X25519 function of the clamped scalar and the peer's u-coordinate (bit 255 ignored).
void x25519_scalar_mult_generic_wylt_bignum(uint8_t out_shared_key[32],
                                            const uint8_t private_key[32],
                                            const uint8_t peer_public_value[32]);
// The X25519 function of the clamped scalar and the base point u = 9.
void x25519_public_from_private_wylt_bignum(uint8_t out_public_value[32],
                                            const uint8_t private_key[32]);
// The encoding of [a]B, a the first (already clamped) half of az.
void ed25519_public_key_from_hashed_seed_wylt_bignum(uint8_t out_public_key[32],
                                                     const uint8_t az[64]);
// Writes R = [r mod L]B and S = (k·s + r) mod L, k = SHA-512(dom2 ‖ R ‖ A ‖ message) mod L.
void ed25519_sign_wylt_bignum(uint8_t out_sig[64], const uint8_t r[64], const uint8_t s[32],
                              const uint8_t A[32], const void* message, size_t message_len,
                              const uint8_t* dom2, size_t dom2_len);
// Writes the encoding of [S]B − [k]A, k = SHA-512(dom2 ‖ R ‖ A ‖ message) mod L, and returns 1;
// 0 (nothing written) when the public key does not decode.
int ed25519_verify_wylt_bignum(uint8_t R_computed_encoded[32], const uint8_t public_key[32],
                               const uint8_t R_expected[32], const uint8_t S[32],
                               const void* message, size_t message_len, const uint8_t* dom2,
                               size_t dom2_len);

TESSIL_END_NAMESPACE
