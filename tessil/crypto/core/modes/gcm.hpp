#pragma once
// Galois/Counter Mode over a 128-bit block cipher handed in as function pointers: the per-key
// GCM128_KEY (hash-key table and chosen GHASH routines) and the per-message GCM128_CONTEXT with
// its streaming operations.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/core/aes/aes.hpp"
#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

struct u128 {
  uint64_t hi, lo;
};

// Xi <- Xi * H in GF(2^128), Xi in the standard's byte order.
using gmult_func = void (*)(uint8_t Xi[16], const u128 Htable[16]);
// For each 16-byte block B of `in`: Xi <- (Xi ^ B) * H. `len` is a non-zero multiple of 16.
using ghash_func = void (*)(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in, size_t len);

struct gcm128_key_st {
  // The hash-key table of the chosen GHASH implementation; its layout is that implementation's.
  // No alignment beyond 8 is assumed: the routines read it with unaligned loads.
  u128 Htable[16];
  gmult_func gmult;
  ghash_func ghash;
  block128_f block;
  // 1 when the stitched AES-GCM routines may be used with this key.
  unsigned use_hw_gcm_crypt : 1;
};

struct gcm128_context {
  // The counter block of the next block: bytes 12-15 a big-endian 32-bit counter.
  uint8_t Yi[16];
  // The key stream of the block in progress; bytes mres..15 are still unused.
  uint8_t EKi[16];
  // E(K, J0), the tag mask.
  uint8_t EK0[16];
  struct {
    uint64_t aad;
    uint64_t msg;
  } len;
  // The GHASH accumulator; after finishing, the tag.
  uint8_t Xi[16];
  alignas(16) GCM128_KEY gcm_key;
  unsigned mres, ares;
};
using GCM128_CONTEXT = gcm128_context;

void CRYPTO_gcm128_init_key(GCM128_KEY* gcm_key, const AES_KEY* aes_key, block128_f block,
                            int block_is_hwaes);
void CRYPTO_gcm128_setiv(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* iv, size_t len);
// 0 when message data was already processed or the AAD total would pass 2^61 bytes.
int CRYPTO_gcm128_aad(GCM128_CONTEXT* ctx, const uint8_t* aad, size_t len);
// 0 when the message total would pass 2^36 - 32 bytes; nothing is changed then.
int CRYPTO_gcm128_encrypt(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in, uint8_t* out,
                          size_t len);
int CRYPTO_gcm128_decrypt(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in, uint8_t* out,
                          size_t len);
int CRYPTO_gcm128_encrypt_ctr32(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in,
                                uint8_t* out, size_t len, ctr128_f stream);
int CRYPTO_gcm128_decrypt_ctr32(GCM128_CONTEXT* ctx, const AES_KEY* key, const uint8_t* in,
                                uint8_t* out, size_t len, ctr128_f stream);
// 1 when the first `len` (at most 16) bytes of the tag equal `tag`, compared in constant time.
int CRYPTO_gcm128_finish(GCM128_CONTEXT* ctx, const uint8_t* tag, size_t len);
// Writes the first min(len, 16) bytes of the tag.
void CRYPTO_gcm128_tag(GCM128_CONTEXT* ctx, uint8_t* tag, size_t len);

// Chooses a GHASH implementation from the capability words, fills its table from H and reports
// whether it is one of the AVX-class implementations whose table the stitched routines read.
void CRYPTO_ghash_init(gmult_func* out_mult, ghash_func* out_hash, u128 out_table[16],
                       int* out_is_avx, const uint8_t gcm_key[16]);

int crypto_gcm_clmul_enabled();
int crypto_gcm_avx512_enabled();

TESSIL_END_NAMESPACE
