/*
 * Lays out the state of a RIPEMD-160 hash and declares the calls that start it, feed it bytes and
 * write the 20-byte digest, in that order, plus the block compression on a bare state array.
 */
#pragma once
// RIPEMD-160: a caller-owned streaming context.

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

inline constexpr size_t RIPEMD160_CBLOCK = 64;
inline constexpr size_t RIPEMD160_DIGEST_LENGTH = 20;

struct RIPEMD160_CTX {
  uint32_t h[5];
  uint32_t Nl, Nh;
  uint8_t data[RIPEMD160_CBLOCK];
  unsigned num;
};

int RIPEMD160_Init(RIPEMD160_CTX* ctx);
int RIPEMD160_Update(RIPEMD160_CTX* ctx, const void* data, size_t len);
int RIPEMD160_Final(uint8_t out[RIPEMD160_DIGEST_LENGTH], RIPEMD160_CTX* ctx);

// Compresses `num` 64-byte blocks; 0 blocks compress nothing.
void ripemd160_block_data_order(uint32_t* state, const uint8_t* data, size_t num);

TESSIL_END_NAMESPACE
