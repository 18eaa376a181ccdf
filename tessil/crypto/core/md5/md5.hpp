#pragma once
// MD5 (RFC 1321): a caller-owned streaming context, with export and import of the chaining
// state (its words written big-endian, unlike the little-endian digest).

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

inline constexpr size_t MD5_CBLOCK = 64;
inline constexpr size_t MD5_DIGEST_LENGTH = 16;
inline constexpr size_t MD5_CHAINING_LENGTH = 16;

struct MD5_CTX {
  uint32_t h[4];
  uint32_t Nl, Nh;
  uint8_t data[MD5_CBLOCK];
  unsigned num;
};

int MD5_Init(MD5_CTX* md5);
int MD5_Update(MD5_CTX* md5, const void* data, size_t len);
int MD5_Final(uint8_t out[MD5_DIGEST_LENGTH], MD5_CTX* md5);
int MD5_Init_from_state(MD5_CTX* md5, const uint8_t h[MD5_CHAINING_LENGTH], uint64_t n);
int MD5_get_state(MD5_CTX* ctx, uint8_t out_h[MD5_CHAINING_LENGTH], uint64_t* out_n);

// Compresses `num` 64-byte blocks; a count of 0 returns at once.
void md5_block_asm_data_order(uint32_t* state, const uint8_t* data, size_t num);

TESSIL_END_NAMESPACE
