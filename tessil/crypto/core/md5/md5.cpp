/*
 * Computes MD5 over a caller-owned context. The shared crypto_md32 routines receive the block
 * function together with the context's buffer, fill level and length words, and the chaining words
 * advance one 64-byte block at a time. MD5_Init or MD5_Init_from_state must run before MD5_Update,
 * and MD5_Final turns the chaining words into the digest. Export and import of the state work at
 * block boundaries only.
 */
#include "tessil/crypto/core/md5/md5.hpp"

#include <cstring>

#include "tessil/crypto/core/digest/md32_common.hpp"

TESSIL_BEGIN_NAMESPACE

void md5_block_asm_data_order(uint32_t* state, const uint8_t* data, size_t num) {
  // T[i] = floor(2^32 * |sin(i + 1)|).
  static constexpr uint32_t kT[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
      0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
      0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
      0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
      0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
      0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
      0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
      0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
      0xeb86d391};
  static constexpr int kS[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
  for (; num != 0; num--, data += MD5_CBLOCK) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
#pragma GCC unroll 64
    for (int i = 0; i < 64; i++) {
      uint32_t fn;
      int k;
      if (i < 16) {
        fn = (b & c) | (~b & d);
        k = i;
      } else if (i < 32) {
        fn = (b & d) | (c & ~d);
        // Round two visits the message words in steps of five: i = 16 gives 81 & 15 = 1, i = 17
        // gives 86 & 15 = 6.
        k = (5 * i + 1) & 15;
      } else if (i < 48) {
        fn = b ^ c ^ d;
        k = (3 * i + 5) & 15;
      } else {
        fn = c ^ (b | ~d);
        k = (7 * i) & 15;
      }
      // t must be taken before the registers shift, because it needs the old a.
      const uint32_t t = a + fn + CRYPTO_load_u32_le(data + 4 * k) + kT[i];
      a = d;
      d = c;
      c = b;
      // The b on the right is still the old one. i / 16 picks the round and i & 3 the shift, so i
      // = 17 rotates by 9.
      b = b + CRYPTO_rotl_u32(t, kS[i / 16][i & 3]);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
  }
}

int MD5_Init(MD5_CTX* md5) {
  std::memset(md5, 0, sizeof(*md5));
  md5->h[0] = 0x67452301;
  md5->h[1] = 0xefcdab89;
  md5->h[2] = 0x98badcfe;
  md5->h[3] = 0x10325476;
  return 1;
}

int MD5_Update(MD5_CTX* md5, const void* data, size_t len) {
  crypto_md32_update(md5_block_asm_data_order, md5->h, md5->data, MD5_CBLOCK, &md5->num,
                     &md5->Nh, &md5->Nl, static_cast<const uint8_t*>(data), len);
  return 1;
}

int MD5_Final(uint8_t out[MD5_DIGEST_LENGTH], MD5_CTX* md5) {
  crypto_md32_final(md5_block_asm_data_order, md5->h, md5->data, MD5_CBLOCK, &md5->num,
                    md5->Nh, md5->Nl, /*is_big_endian=*/0);
  for (int i = 0; i < 4; i++) CRYPTO_store_u32_le(out + 4 * i, md5->h[i]);
  return 1;
}

int MD5_Init_from_state(MD5_CTX* md5, const uint8_t h[MD5_CHAINING_LENGTH], uint64_t n) {
  // n counts bits: 1024 resumes after two blocks, while 1000 is refused with the context
  // untouched.
  if (n % 512 != 0) {
    return 0;
  }
  // This also sets num to 0, which fits a state with no partial block.
  std::memset(md5, 0, sizeof(*md5));
  for (int i = 0; i < 4; i++) md5->h[i] = CRYPTO_load_u32_be(h + 4 * i);
  md5->Nl = static_cast<uint32_t>(n);
  md5->Nh = static_cast<uint32_t>(n >> 32);
  return 1;
}

int MD5_get_state(MD5_CTX* ctx, uint8_t out_h[MD5_CHAINING_LENGTH], uint64_t* out_n) {
  // Nl alone decides, since 2^32 is a multiple of 512. On 0 neither output is written.
  if (ctx->Nl % 512 != 0) {
    return 0;
  }
  for (int i = 0; i < 4; i++) CRYPTO_store_u32_be(out_h + 4 * i, ctx->h[i]);
  *out_n = static_cast<uint64_t>(ctx->Nh) << 32 | ctx->Nl;
  return 1;
}

TESSIL_END_NAMESPACE
