/*
 * Computes RIPEMD-160 by running two independent 80-step lines over each 64-byte block and merging
 * them into five chaining words. Init sets those words, Update passes input to the shared MD32
 * helper with the block function as callback, and Final pads and writes the digest. The calls must
 * come in that order on one context.
 */
#include "tessil/crypto/legacy/ripemd/ripemd.hpp"

#include <cstring>

#include "tessil/crypto/core/digest/md32_common.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// The five boolean functions; the left line uses them in order, the right line in reverse.
inline uint32_t fn(int round, uint32_t x, uint32_t y, uint32_t z) {
  switch (round) {
    case 0:
      return x ^ y ^ z;
    case 1:
      return (x & y) | (~x & z);
    case 2:
      return (x | ~y) ^ z;
    case 3:
      return (x & z) | (y & ~z);
    default:
      return x ^ (y | ~z);
  }
}

// One additive constant for each round of 16 steps, indexed like fn by j / 16.
constexpr uint32_t kLeftK[5] = {0x00000000, 0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xa953fd4e};
constexpr uint32_t kRightK[5] = {0x50a28be6, 0x5c4dd124, 0x6d703ef3, 0x7a6d76e9, 0x00000000};

// Message word and rotation of each step.
constexpr uint8_t kLeftR[80] = {
    0, 1,  2,  3,  4,  5,  6,  7,  8, 9, 10, 11, 12, 13, 14, 15, 7,  4,  13, 1,
    10, 6,  15, 3,  12, 0,  9,  5,  2, 14, 11, 8,  3,  10, 14, 4,  9,  15, 8,  1,
    2, 7,  0,  6,  13, 11, 5,  12, 1, 9,  11, 10, 0,  8,  12, 4,  13, 3,  7,  15,
    14, 5,  6,  2,  4,  0,  5,  9,  7, 12, 2,  10, 14, 1,  3,  8,  11, 6,  15, 13};
// Each group of 16 entries is a permutation of 0..15, so every round uses each message word once.
// Step 16, the first of round 1, takes word 7 on the left and word 6 on the right.
constexpr uint8_t kRightR[80] = {
    5,  14, 7,  0, 9,  2,  11, 4,  13, 6, 15, 8,  1,  10, 3,  12, 6,  11, 3,  7,
    0,  13, 5,  10, 14, 15, 8,  12, 4,  9, 1,  2,  15, 5,  1,  3,  7,  14, 6,  9,
    11, 8,  12, 2, 10, 0,  4,  13, 8,  6, 4,  1,  3,  11, 15, 0,  5,  12, 2,  13,
    9,  7,  10, 14, 12, 15, 10, 4,  1,  5, 8,  7,  6,  2,  13, 14, 0,  3,  9,  11};
constexpr uint8_t kLeftS[80] = {
    11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,  7,  6,  8,  13,
    11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12, 11, 13, 6,  7,  14, 9,  13, 15,
    14, 8,  13, 6,  5,  12, 7,  5,  11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,
    8,  6,  5,  12, 9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
constexpr uint8_t kRightS[80] = {
    8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,  9,  13, 15, 7,
    12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11, 9,  7,  15, 11, 8,  6,  6,  14,
    12, 13, 5,  14, 13, 13, 7,  5,  15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,
    12, 5,  15, 8,  8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};

}  // namespace

// Handles num whole blocks and updates h after each; num = 0 leaves h unchanged.
void ripemd160_block_data_order(uint32_t* h, const uint8_t* data, size_t num) {
  for (; num != 0; num--, data += RIPEMD160_CBLOCK) {
    uint32_t x[16];
    for (int i = 0; i < 16; i++) x[i] = CRYPTO_load_u32_le(data + 4 * i);
    uint32_t al = h[0], bl = h[1], cl = h[2], dl = h[3], el = h[4];
    uint32_t ar = h[0], br = h[1], cr = h[2], dr = h[3], er = h[4];
    for (int j = 0; j < 80; j++) {
      const int round = j / 16;
      uint32_t t = CRYPTO_rotl_u32(al + fn(round, bl, cl, dl) + x[kLeftR[j]] + kLeftK[round],
                                   kLeftS[j]) +
                   el;
      // The registers shift by one place, with the old c rotated by 10 as it moves to d. t must be
      // computed first, as it needs the old a and e.
      al = el;
      el = dl;
      dl = CRYPTO_rotl_u32(cl, 10);
      cl = bl;
      bl = t;
      t = CRYPTO_rotl_u32(ar + fn(4 - round, br, cr, dr) + x[kRightR[j]] + kRightK[round],
                          kRightS[j]) +
          er;
      ar = er;
      er = dr;
      dr = CRYPTO_rotl_u32(cr, 10);
      cr = br;
      br = t;
    }
    // The new h[0] waits in t because the old h[0] is still needed for h[4]. Each other word is
    // overwritten only after its old value has been read.
    const uint32_t t = h[1] + cl + dr;
    h[1] = h[2] + dl + er;
    h[2] = h[3] + el + ar;
    h[3] = h[4] + al + br;
    h[4] = h[0] + bl + cr;
    h[0] = t;
  }
}

int RIPEMD160_Init(RIPEMD160_CTX* ctx) {
  // Zeroing also clears the buffered byte count and both length words, so a context can be reused
  // after another Init.
  std::memset(ctx, 0, sizeof(*ctx));
  ctx->h[0] = 0x67452301;
  ctx->h[1] = 0xefcdab89;
  ctx->h[2] = 0x98badcfe;
  ctx->h[3] = 0x10325476;
  ctx->h[4] = 0xc3d2e1f0;
  return 1;
}

int RIPEMD160_Update(RIPEMD160_CTX* ctx, const void* data, size_t len) {
  crypto_md32_update(ripemd160_block_data_order, ctx->h, ctx->data, RIPEMD160_CBLOCK, &ctx->num,
                     &ctx->Nh, &ctx->Nl, static_cast<const uint8_t*>(data), len);
  return 1;
}

int RIPEMD160_Final(uint8_t out[RIPEMD160_DIGEST_LENGTH], RIPEMD160_CTX* ctx) {
  // The 0 selects a little-endian length in the padding, matching the byte order used for loading
  // words and storing the digest.
  crypto_md32_final(ripemd160_block_data_order, ctx->h, ctx->data, RIPEMD160_CBLOCK, &ctx->num,
                    ctx->Nh, ctx->Nl, /*is_big_endian=*/0);
  for (int i = 0; i < 5; i++) CRYPTO_store_u32_le(out + 4 * i, ctx->h[i]);
  return 1;
}

TESSIL_END_NAMESPACE
