#pragma once
// The GHASH implementations and the stitched AES-GCM routines behind gcm.cpp.

#include "tessil/crypto/core/modes/gcm.hpp"

TESSIL_BEGIN_NAMESPACE

// Portable, constant time (POLYVAL form with masked integer multiplies).
void gcm_init_nohw(u128 Htable[16], const uint64_t H[2]);
void gcm_gmult_nohw(uint8_t Xi[16], const u128 Htable[16]);
void gcm_ghash_nohw(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in, size_t len);

// SSSE3, constant time (byte-shuffle lookups of a transposed 4-bit table).
void gcm_init_ssse3(u128 Htable[16], const uint64_t H[2]);
void gcm_gmult_ssse3(uint8_t Xi[16], const u128 Htable[16]);
void gcm_ghash_ssse3(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in, size_t len);

// PCLMULQDQ.
void gcm_init_clmul(u128 Htable[16], const uint64_t H[2]);
void gcm_gmult_clmul(uint8_t Xi[16], const u128 Htable[16]);
void gcm_ghash_clmul(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in, size_t len);

// PCLMULQDQ with AVX; the table holds H^1 to H^8.
void gcm_init_avx(u128 Htable[16], const uint64_t H[2]);
void gcm_gmult_avx(uint8_t Xi[16], const u128 Htable[16]);
void gcm_ghash_avx(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in, size_t len);

// AES-NI counter mode stitched with PCLMULQDQ GHASH, six blocks per pass, over an AVX table.
// They return the number of bytes processed (a multiple of 96; encryption takes nothing below
// 288 bytes, decryption nothing below 96) and leave the rest to the caller.
size_t aesni_gcm_encrypt(const uint8_t* in, uint8_t* out, size_t len, const AES_KEY* key,
                         uint8_t ivec[16], const u128 Htable[16], uint8_t Xi[16]);
size_t aesni_gcm_decrypt(const uint8_t* in, uint8_t* out, size_t len, const AES_KEY* key,
                         uint8_t ivec[16], const u128 Htable[16], uint8_t Xi[16]);

// 512-bit vectors (VAES, VPCLMULQDQ, AVX-512 F/DQ/BW/VL). The table holds H^16 .. H^1 (slot k
// is H^(16-k)) in the shifted form. While these routines own a message they keep Yi as the last
// counter block used with its bytes reversed, EKi as that block's output (data bytes, then the
// unused key stream) and mres 0-16 (16 only after decryption: a whole block still to multiply).
// The AES-GCM routines take an AES-NI schedule (rounds 9, 11, 13) and do nothing for any other.
void gcm_init_avx512(u128 Htable[16], const uint64_t H[2]);
void gcm_gmult_avx512(uint8_t Xi[16], const u128 Htable[16]);
void gcm_ghash_avx512(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in, size_t len);
void gcm_setiv_avx512(const AES_KEY* key, GCM128_CONTEXT* ctx, const uint8_t* iv, size_t len);
void aes_gcm_encrypt_avx512(const AES_KEY* key, GCM128_CONTEXT* ctx, unsigned* mres, const uint8_t* in,
                            size_t len, uint8_t* out);
void aes_gcm_decrypt_avx512(const AES_KEY* key, GCM128_CONTEXT* ctx, unsigned* mres, const uint8_t* in,
                            size_t len, uint8_t* out);

// How often GCM handed bytes to the stitched routines, and a call to the 512-bit routines, on
// the calling thread (tests read them there to see which path ran). Kept per thread, so that
// threads sealing records write no shared line.
inline thread_local uint64_t gcm_stitched_calls = 0;
inline thread_local uint64_t gcm_avx512_calls = 0;

TESSIL_END_NAMESPACE
