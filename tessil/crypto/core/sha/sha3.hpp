#pragma once
// The Keccak sponge, SHA3-224/256/384/512 and SHAKE128/256 (FIPS 202): incremental contexts with
// a small state machine (absorbing, squeezing, finished), one-shots, and four-way SHAKE.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

inline constexpr size_t SHA3_MAX_BLOCKSIZE = 168;
inline constexpr size_t SHAKE128_BLOCKSIZE = 168;
inline constexpr size_t SHAKE256_BLOCKSIZE = 136;
inline constexpr uint8_t SHA3_PAD_CHAR = 0x06;
inline constexpr uint8_t SHAKE_PAD_CHAR = 0x1F;

enum : uint8_t { KECCAK1600_STATE_ABSORB = 0, KECCAK1600_STATE_SQUEEZE = 1, KECCAK1600_STATE_FINAL = 2 };

struct KECCAK1600_CTX {
  uint64_t A[5][5];
  size_t block_size;  // the rate in bytes
  size_t md_size;     // output length: fixed for SHA-3, per call for SHAKE
  size_t buf_load;    // absorbing: bytes waiting in buf; squeezing: unread bytes at its end
  uint8_t buf[SHA3_MAX_BLOCKSIZE];
  uint8_t pad;
  uint8_t state;
};

struct KECCAK1600_CTX_x4 {
  uint64_t A[4 * 25];  // four separate states, state k at lanes 25k to 25k + 24
};

// The sponge on a bare state.
void KeccakF1600(uint64_t A[5][5]);
// Absorbs whole blocks of rate r; returns the number of trailing bytes not absorbed.
size_t Keccak1600_Absorb(uint64_t A[5][5], const uint8_t* inp, size_t len, size_t r);
// Writes len bytes, permuting first when `padded` (a continuation after an earlier squeeze).
void Keccak1600_Squeeze(uint64_t A[5][5], uint8_t* out, size_t len, size_t r, int padded);
void Keccak1600_Absorb_once_x4(uint64_t A[4 * 25], const uint8_t* inp0, const uint8_t* inp1,
                               const uint8_t* inp2, const uint8_t* inp3, size_t len, size_t r,
                               uint8_t p);
void Keccak1600_Squeezeblocks_x4(uint64_t A[4 * 25], uint8_t* out0, uint8_t* out1, uint8_t* out2,
                                 uint8_t* out3, size_t num_blocks, size_t r);

// Incremental use; 1 on success, 0 on failure (nothing is put on the error queue).
int SHA3_Init(KECCAK1600_CTX* ctx, size_t bit_len);
int SHA3_Update(KECCAK1600_CTX* ctx, const void* data, size_t len);
int SHA3_Final(uint8_t* md, KECCAK1600_CTX* ctx);
int SHAKE_Init(KECCAK1600_CTX* ctx, size_t block_size);
int SHAKE_Absorb(KECCAK1600_CTX* ctx, const void* data, size_t len);
int SHAKE_Final(uint8_t* md, KECCAK1600_CTX* ctx, size_t len);
int SHAKE_Squeeze(uint8_t* md, KECCAK1600_CTX* ctx, size_t len);

int SHA3_224_Init(KECCAK1600_CTX* ctx);
int SHA3_256_Init(KECCAK1600_CTX* ctx);
int SHA3_384_Init(KECCAK1600_CTX* ctx);
int SHA3_512_Init(KECCAK1600_CTX* ctx);
int SHA3_224_Update(KECCAK1600_CTX* ctx, const void* data, size_t len);
int SHA3_256_Update(KECCAK1600_CTX* ctx, const void* data, size_t len);
int SHA3_384_Update(KECCAK1600_CTX* ctx, const void* data, size_t len);
int SHA3_512_Update(KECCAK1600_CTX* ctx, const void* data, size_t len);
int SHA3_224_Final(uint8_t* out, KECCAK1600_CTX* ctx);
int SHA3_256_Final(uint8_t* out, KECCAK1600_CTX* ctx);
int SHA3_384_Final(uint8_t* out, KECCAK1600_CTX* ctx);
int SHA3_512_Final(uint8_t* out, KECCAK1600_CTX* ctx);

// One-shots: `out`, or null on failure.
uint8_t* SHA3_256(const uint8_t* data, size_t len, uint8_t out[32]);
uint8_t* SHA3_512(const uint8_t* data, size_t len, uint8_t out[64]);
uint8_t* SHAKE256(const uint8_t* data, size_t in_len, uint8_t* out, size_t out_len);

// Four SHAKE instances side by side.
int SHAKE128_Init_x4(KECCAK1600_CTX_x4* ctx);
int SHAKE128_Absorb_once_x4(KECCAK1600_CTX_x4* ctx, const void* data0, const void* data1,
                            const void* data2, const void* data3, size_t len);
int SHAKE128_Squeezeblocks_x4(uint8_t* md0, uint8_t* md1, uint8_t* md2, uint8_t* md3,
                              KECCAK1600_CTX_x4* ctx, size_t blks);
int SHAKE256_x4(const uint8_t* data0, const uint8_t* data1, const uint8_t* data2,
                const uint8_t* data3, size_t in_len, uint8_t* out0, uint8_t* out1, uint8_t* out2,
                uint8_t* out3, size_t out_len);

TESSIL_END_NAMESPACE
