/*
 * Computes MD4 over 64-byte blocks. Update passes bytes to the shared MD32 code, which buffers
 * them and calls md4_block_data_order on whole blocks; Final has it pad the tail, then writes out
 * the four state words. Init must come first, and again after Final before a new message.
 */
#include "tessil/crypto/core/md4/md4.hpp"

#include <cstring>

#include "tessil/crypto/core/digest/md32_common.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// Picks the bit of y where x is 1 and that of z where x is 0.
inline uint32_t f(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
// Bitwise majority of the three inputs.
inline uint32_t g(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }
inline uint32_t h(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }

}  // namespace

void md4_block_data_order(uint32_t* state, const uint8_t* data, size_t num) {
  static constexpr int kR1[4] = {3, 7, 11, 19}, kR2[4] = {3, 5, 9, 13}, kR3[4] = {3, 9, 11, 15};
  static constexpr int kOrder2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  // The index with its four bits reversed: 1 becomes 8, 3 becomes 12.
  static constexpr int kOrder3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (; num != 0; num--, data += MD4_CBLOCK) {
    uint32_t x[16];
    for (int i = 0; i < 16; i++) x[i] = CRYPTO_load_u32_le(data + 4 * i);
    uint32_t v[4] = {state[0], state[1], state[2], state[3]};
    // Step i updates word (4 - i) mod 4 of (a, b, c, d) from the next three.
    auto word = [&](int i, int k) -> uint32_t& { return v[(16 - i + k) & 3]; };
    // For i = 1, word(1, 0) is v[15 & 3], or d, and the next three are a, b and c.
    for (int i = 0; i < 16; i++) {
      uint32_t& a = word(i, 0);
      a = CRYPTO_rotl_u32(a + f(word(i, 1), word(i, 2), word(i, 3)) + x[i], kR1[i & 3]);
    }
    for (int i = 0; i < 16; i++) {
      uint32_t& a = word(i, 0);
      a = CRYPTO_rotl_u32(a + g(word(i, 1), word(i, 2), word(i, 3)) + x[kOrder2[i]] + 0x5a827999,
                          kR2[i & 3]);
    }
    for (int i = 0; i < 16; i++) {
      uint32_t& a = word(i, 0);
      a = CRYPTO_rotl_u32(a + h(word(i, 1), word(i, 2), word(i, 3)) + x[kOrder3[i]] + 0x6ed9eba1,
                          kR3[i & 3]);
    }
    // Adding the input state back keeps the block function from being run backwards.
    for (int i = 0; i < 4; i++) state[i] += v[i];
  }
}

int MD4_Init(MD4_CTX* md4) {
  // Also clears the bit counters and the buffered byte count.
  std::memset(md4, 0, sizeof(*md4));
  md4->h[0] = 0x67452301;
  md4->h[1] = 0xefcdab89;
  md4->h[2] = 0x98badcfe;
  md4->h[3] = 0x10325476;
  return 1;
}

int MD4_Update(MD4_CTX* md4, const void* data, size_t len) {
  crypto_md32_update(md4_block_data_order, md4->h, md4->data, MD4_CBLOCK, &md4->num, &md4->Nh,
                     &md4->Nl, static_cast<const uint8_t*>(data), len);
  return 1;
}

int MD4_Final(uint8_t out[MD4_DIGEST_LENGTH], MD4_CTX* md4) {
  crypto_md32_final(md4_block_data_order, md4->h, md4->data, MD4_CBLOCK, &md4->num, md4->Nh,
                    md4->Nl, /*is_big_endian=*/0);
  for (int i = 0; i < 4; i++) CRYPTO_store_u32_le(out + 4 * i, md4->h[i]);
  return 1;
}

TESSIL_END_NAMESPACE
