#pragma once
// X25519 key agreement (RFC 7748) and Ed25519 signatures in their plain, context and pre-hash
// forms (RFC 8032), over byte strings of fixed length. The curve and scalar arithmetic is the
// verified fixed-size routines'; this layer clamps, hashes, range-checks and compares.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

inline constexpr size_t X25519_PRIVATE_KEY_LEN = 32;
inline constexpr size_t X25519_PUBLIC_VALUE_LEN = 32;
inline constexpr size_t X25519_SHARED_KEY_LEN = 32;
inline constexpr size_t ED25519_SEED_LEN = 32;
inline constexpr size_t ED25519_PRIVATE_KEY_LEN = 64;
inline constexpr size_t ED25519_PUBLIC_KEY_LEN = 32;
inline constexpr size_t ED25519_SIGNATURE_LEN = 64;
inline constexpr size_t ED25519PH_DIGEST_LEN = 64;
// The longest context string of the context and pre-hash forms.
inline constexpr size_t ED25519_MAX_CONTEXT_LEN = 255;

// 1, or 0 (nothing queued, the 32 zero bytes left in the output) when the shared secret is all
// zeros, as it is for a peer value of small order. The private key is clamped in a copy.
int X25519(uint8_t out_shared_key[32], const uint8_t private_key[32],
           const uint8_t peer_public_value[32]);
void X25519_public_from_private(uint8_t out_public_value[32], const uint8_t private_key[32]);
// A random private key, stored with bits 0-2 set, bit 254 clear and bit 255 set (never in the
// clamped form: each use clamps), and its public value.
void X25519_keypair(uint8_t out_public_value[32], uint8_t out_private_key[32]);

// Keys: the 64-byte private key is the seed followed by the 32-byte public key.
void ED25519_keypair_from_seed(uint8_t out_public_key[32], uint8_t out_private_key[64],
                               const uint8_t seed[32]);
int ED25519_keypair_internal(uint8_t out_public_key[32], uint8_t out_private_key[64]);

// Signing returns 1, or 0 with an error queued: (14, 14) for a context that does not suit the
// form, (14, 67) then (14, 14) for a null context with a non-zero length, and (14, 66) for a
// private key whose public half is not the seed's public key (no signature is written then).
// Verification returns 1 for a valid signature and 0 otherwise; only the context errors are
// queued.
int ED25519_sign(uint8_t out_sig[64], const uint8_t* message, size_t message_len,
                 const uint8_t private_key[64]);
int ED25519_sign_no_self_test(uint8_t out_sig[64], const uint8_t* message, size_t message_len,
                              const uint8_t private_key[64]);
int ED25519_verify(const uint8_t* message, size_t message_len, const uint8_t signature[64],
                   const uint8_t public_key[32]);
int ED25519_verify_no_self_test(const uint8_t* message, size_t message_len,
                                const uint8_t signature[64], const uint8_t public_key[32]);
// The pre-hash form over the caller's 64-byte SHA-512 digest, with a context of 0 to 255 bytes
// (a null context with length 0 is the empty one).
int ED25519ph_sign_digest(uint8_t out_sig[64], const uint8_t digest[64],
                          const uint8_t private_key[64], const uint8_t* context,
                          size_t context_len);
int ED25519ph_sign_digest_no_self_test(uint8_t out_sig[64], const uint8_t digest[64],
                                       const uint8_t private_key[64], const uint8_t* context,
                                       size_t context_len);
int ED25519ph_verify_digest(const uint8_t digest[64], const uint8_t signature[64],
                            const uint8_t public_key[32], const uint8_t* context,
                            size_t context_len);
int ED25519ph_verify_digest_no_self_test(const uint8_t digest[64], const uint8_t signature[64],
                                         const uint8_t public_key[32], const uint8_t* context,
                                         size_t context_len);

enum ed25519_algorithm_t {
  ED25519_ALG = 0,     // plain: no prefix, the context must be empty
  ED25519CTX_ALG = 1,  // with a non-empty context
  ED25519PH_ALG = 2,   // pre-hash: a 64-byte message (the digest), any context
};

// The three forms behind the entry points. Another `alg` value ends the process.
int ed25519_sign_internal(ed25519_algorithm_t alg, uint8_t out_sig[64], const uint8_t* message,
                          size_t message_len, const uint8_t private_key[64], const uint8_t* ctx,
                          size_t ctx_len);
int ed25519_verify_internal(ed25519_algorithm_t alg, const uint8_t* message, size_t message_len,
                            const uint8_t signature[64], const uint8_t public_key[32],
                            const uint8_t* ctx, size_t ctx_len);

// SHA-512 of input1 ‖ input2 ‖ input3 ‖ input4; the last two only when their length is not 0.
void ed25519_sha512(uint8_t out[64], const void* input1, size_t len1, const void* input2,
                    size_t len2, const void* input3, size_t len3, const void* input4,
                    size_t len4);

TESSIL_END_NAMESPACE
