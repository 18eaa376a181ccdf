#pragma once
// Block buffering and padding shared by the hashes with 64-byte blocks and a 64-bit bit count
// (SHA-1, SHA-224, SHA-256, MD4, MD5, RIPEMD-160).

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

// Compresses `num` (at least 1) consecutive 64-byte blocks into the state words.
using crypto_md32_block_func = void (*)(uint32_t* state, const uint8_t* data, size_t num);

// Absorbs `len` bytes: at most two calls of the block function, whole blocks straight from the
// caller's buffer.
inline void crypto_md32_update(crypto_md32_block_func block_func, uint32_t* h, uint8_t* data,
                               size_t block_size, unsigned* num, uint32_t* Nh, uint32_t* Nl,
                               const uint8_t* in, size_t len) {
  if (len == 0) {
    return;
  }
  const uint32_t low = *Nl + static_cast<uint32_t>(len << 3);
  if (low < *Nl) {
    (*Nh)++;
  }
  *Nh += static_cast<uint32_t>(len >> 29);
  *Nl = low;

  size_t n = *num;
  if (n != 0) {
    if (len < block_size && len + n < block_size) {
      std::memcpy(data + n, in, len);
      *num += static_cast<unsigned>(len);
      return;
    }
    std::memcpy(data + n, in, block_size - n);
    block_func(h, data, 1);
    in += block_size - n;
    len -= block_size - n;
    *num = 0;
    std::memset(data, 0, block_size);
  }

  n = len / block_size;
  if (n > 0) {
    block_func(h, in, n);
    in += n * block_size;
    len -= n * block_size;
  }

  if (len != 0) {
    *num = static_cast<unsigned>(len);
    std::memcpy(data, in, len);
  }
}

// Pads and compresses the last block(s); the caller then writes the digest from the state.
inline void crypto_md32_final(crypto_md32_block_func block_func, uint32_t* h, uint8_t* data,
                              size_t block_size, unsigned* num, uint32_t Nh, uint32_t Nl,
                              int is_big_endian) {
  size_t n = *num;
  TESSIL_CHECK(n < block_size);
  data[n] = 0x80;
  n++;
  if (n > block_size - 8) {
    std::memset(data + n, 0, block_size - n);
    n = 0;
    block_func(h, data, 1);
  }
  std::memset(data + n, 0, block_size - 8 - n);
  if (is_big_endian) {
    CRYPTO_store_u32_be(data + block_size - 8, Nh);
    CRYPTO_store_u32_be(data + block_size - 4, Nl);
  } else {
    CRYPTO_store_u32_le(data + block_size - 8, Nl);
    CRYPTO_store_u32_le(data + block_size - 4, Nh);
  }
  block_func(h, data, 1);
  *num = 0;
  std::memset(data, 0, block_size);
}

TESSIL_END_NAMESPACE
