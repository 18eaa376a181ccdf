#pragma once
// The GHASH implementations and the stitched AES-GCM routines behind gcm.cpp.

#include <atomic>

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

// How often GCM handed bytes to the stitched routines (tests read it to see which path ran).
inline std::atomic<uint64_t> gcm_stitched_calls{0};

TESSIL_END_NAMESPACE
