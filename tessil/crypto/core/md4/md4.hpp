#pragma once
// MD4 (RFC 1320): a caller-owned streaming context.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

inline constexpr size_t MD4_CBLOCK = 64;
inline constexpr size_t MD4_DIGEST_LENGTH = 16;

struct MD4_CTX {
  uint32_t h[4];
  uint32_t Nl, Nh;
  uint8_t data[MD4_CBLOCK];
  unsigned num;
};

int MD4_Init(MD4_CTX* md4);
int MD4_Update(MD4_CTX* md4, const void* data, size_t len);
int MD4_Final(uint8_t out[MD4_DIGEST_LENGTH], MD4_CTX* md4);

// Compresses `num` 64-byte blocks; 0 blocks compress nothing.
void md4_block_data_order(uint32_t* state, const uint8_t* data, size_t num);

TESSIL_END_NAMESPACE
