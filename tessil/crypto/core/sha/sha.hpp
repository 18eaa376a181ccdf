#pragma once
// SHA-1, SHA-224, SHA-256, SHA-384, SHA-512, SHA-512/224 and SHA-512/256 (FIPS 180-4): streaming
// contexts owned by the caller (plain records, copyable byte-wise between calls), export and
// import of the chaining state on block boundaries, and one-shots.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

inline constexpr size_t SHA_CBLOCK = 64;
inline constexpr size_t SHA_DIGEST_LENGTH = 20;
inline constexpr size_t SHA224_DIGEST_LENGTH = 28;
inline constexpr size_t SHA256_CBLOCK = 64;
inline constexpr size_t SHA256_DIGEST_LENGTH = 32;
inline constexpr size_t SHA384_DIGEST_LENGTH = 48;
inline constexpr size_t SHA512_CBLOCK = 128;
inline constexpr size_t SHA512_DIGEST_LENGTH = 64;
inline constexpr size_t SHA512_224_DIGEST_LENGTH = 28;
inline constexpr size_t SHA512_256_DIGEST_LENGTH = 32;
// Length of the exported chaining state.
inline constexpr size_t SHA1_CHAINING_LENGTH = 20;
inline constexpr size_t SHA256_CHAINING_LENGTH = 32;
inline constexpr size_t SHA512_CHAINING_LENGTH = 64;

struct SHA_CTX {
  uint32_t h[5];
  uint32_t Nl, Nh;  // message length in bits, modulo 2^64
  uint8_t data[SHA_CBLOCK];
  unsigned num;  // bytes held in data
};

// SHA-224 and SHA-256.
struct SHA256_CTX {
  uint32_t h[8];
  uint32_t Nl, Nh;
  uint8_t data[SHA256_CBLOCK];
  unsigned num;
  unsigned md_len;  // 28 or 32
};

// SHA-384, SHA-512, SHA-512/224 and SHA-512/256.
struct SHA512_CTX {
  uint64_t h[8];
  uint64_t Nl, Nh;  // message length in bits, modulo 2^128
  uint8_t p[SHA512_CBLOCK];
  unsigned num;
  unsigned md_len;  // 48, 64, 28 or 32
};

int SHA1_Init(SHA_CTX* sha);
int SHA1_Update(SHA_CTX* sha, const void* data, size_t len);
int SHA1_Final(uint8_t out[SHA_DIGEST_LENGTH], SHA_CTX* sha);
// Import and export of the chaining state (big-endian words) and the bit count, which is a
// multiple of 512. Import fails (context untouched) for another count; export fails (outputs
// untouched) while a partial block is buffered.
int SHA1_Init_from_state(SHA_CTX* sha, const uint8_t h[SHA1_CHAINING_LENGTH], uint64_t n);
int SHA1_get_state(SHA_CTX* ctx, uint8_t out_h[SHA1_CHAINING_LENGTH], uint64_t* out_n);

int SHA224_Init(SHA256_CTX* sha);
int SHA224_Update(SHA256_CTX* sha, const void* data, size_t len);
// 0, with nothing written, on a context that is not a SHA-224 one.
int SHA224_Final(uint8_t out[SHA224_DIGEST_LENGTH], SHA256_CTX* sha);
int SHA224_Init_from_state(SHA256_CTX* sha, const uint8_t h[SHA256_CHAINING_LENGTH], uint64_t n);
int SHA224_get_state(SHA256_CTX* ctx, uint8_t out_h[SHA256_CHAINING_LENGTH], uint64_t* out_n);

int SHA256_Init(SHA256_CTX* sha);
int SHA256_Update(SHA256_CTX* sha, const void* data, size_t len);
// 0, with nothing written, on a context that is not a SHA-256 one.
int SHA256_Final(uint8_t out[SHA256_DIGEST_LENGTH], SHA256_CTX* sha);
int SHA256_Init_from_state(SHA256_CTX* sha, const uint8_t h[SHA256_CHAINING_LENGTH], uint64_t n);
int SHA256_get_state(SHA256_CTX* ctx, uint8_t out_h[SHA256_CHAINING_LENGTH], uint64_t* out_n);
uint8_t* SHA256(const uint8_t* data, size_t len, uint8_t out[SHA256_DIGEST_LENGTH]);

int SHA384_Init(SHA512_CTX* sha);
int SHA512_Init(SHA512_CTX* sha);
int SHA512_224_Init(SHA512_CTX* sha);
int SHA512_256_Init(SHA512_CTX* sha);
int SHA384_Update(SHA512_CTX* sha, const void* data, size_t len);
int SHA512_Update(SHA512_CTX* sha, const void* data, size_t len);
int SHA512_224_Update(SHA512_CTX* sha, const void* data, size_t len);
int SHA512_256_Update(SHA512_CTX* sha, const void* data, size_t len);
// Writes md_len bytes whatever variant set the context up; 0 on a null output. The buffer is
// not wiped: callers wipe finished contexts.
int SHA512_Final(uint8_t* out, SHA512_CTX* sha);
// These stop the process on a context of another variant.
int SHA384_Final(uint8_t out[SHA384_DIGEST_LENGTH], SHA512_CTX* sha);
int SHA512_224_Final(uint8_t out[SHA512_224_DIGEST_LENGTH], SHA512_CTX* sha);
int SHA512_256_Final(uint8_t out[SHA512_256_DIGEST_LENGTH], SHA512_CTX* sha);
// The bit count is a multiple of 1024 that fits 64 bits.
int SHA384_Init_from_state(SHA512_CTX* sha, const uint8_t h[SHA512_CHAINING_LENGTH], uint64_t n);
int SHA512_Init_from_state(SHA512_CTX* sha, const uint8_t h[SHA512_CHAINING_LENGTH], uint64_t n);
int SHA512_224_Init_from_state(SHA512_CTX* sha, const uint8_t h[SHA512_CHAINING_LENGTH],
                               uint64_t n);
int SHA512_256_Init_from_state(SHA512_CTX* sha, const uint8_t h[SHA512_CHAINING_LENGTH],
                               uint64_t n);
int SHA384_get_state(SHA512_CTX* ctx, uint8_t out_h[SHA512_CHAINING_LENGTH], uint64_t* out_n);
int SHA512_get_state(SHA512_CTX* ctx, uint8_t out_h[SHA512_CHAINING_LENGTH], uint64_t* out_n);
int SHA512_224_get_state(SHA512_CTX* ctx, uint8_t out_h[SHA512_CHAINING_LENGTH],
                         uint64_t* out_n);
int SHA512_256_get_state(SHA512_CTX* ctx, uint8_t out_h[SHA512_CHAINING_LENGTH],
                         uint64_t* out_n);
uint8_t* SHA384(const uint8_t* data, size_t len, uint8_t out[SHA384_DIGEST_LENGTH]);
uint8_t* SHA512(const uint8_t* data, size_t len, uint8_t out[SHA512_DIGEST_LENGTH]);

TESSIL_END_NAMESPACE
