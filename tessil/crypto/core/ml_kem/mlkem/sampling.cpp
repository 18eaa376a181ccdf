// ML-KEM rejection sampling of the public matrix and noise generation from the PRF.

#include "tessil/crypto/core/ml_kem/mlkem/sampling.hpp"

#include <cstring>

#include "tessil/crypto/core/ml_kem/mlkem/native/api.hpp"
#include "tessil/crypto/core/sha/sha3.hpp"
#include "tessil/crypto/mem.hpp"

// Expands a 32-byte seed into polynomials along two paths. For the matrix, two index bytes follow
// the seed, SHAKE128 stretches the 34 bytes, and the rejection sampler keeps 12-bit values below
// the modulus, with further blocks squeezed until 256 coefficients are filled. For noise, a
// one-byte nonce follows the seed, SHAKE256 gives a fixed number of bytes, and a binomial sampler
// maps them to small coefficients without retries. Hash states and buffers live on the stack of
// each call, so under one seed only the index bytes or the nonce keep two outputs distinct.
TESSIL_BEGIN_NAMESPACE

namespace {

// The bytes of MLK_GEN_MATRIX_NBLOCKS SHAKE128 blocks, rounded up so that a sampler reading 16
// bytes at a time stays inside the buffer.
constexpr unsigned kRejBufBytes = 512;
// Both 504 and the 168 bytes of one block divide by 3, so no byte triple straddles two squeezes
// and sampling can restart at byte 0 of a refilled buffer. Three blocks hold 336 candidates, of
// which about 273 pass on average (3329 in 4096).
constexpr unsigned kFirstBytes = MLK_GEN_MATRIX_NBLOCKS * SHAKE128_BLOCKSIZE;  // 504
constexpr unsigned kSeedSlot = 64;
constexpr unsigned kRejSeedBytes = 34;
constexpr unsigned kPrfInputBytes = 33;

}  // namespace

unsigned mlk_rej_uniform_scalar(int16_t* r, unsigned target, unsigned offset,
                                const uint8_t* buf, unsigned buflen) {
  unsigned ctr = offset, pos = 0;
  // A trailing one or two bytes are ignored, so a caller that splits a stream must cut it at
  // multiples of 3.
  while (ctr < target && pos + 3 <= buflen) {
    // Three bytes hold two little-endian 12-bit values: 01 02 03 gives d1 = 0x201 and d2 = 0x030.
    const uint16_t d1 = static_cast<uint16_t>(buf[pos] | ((buf[pos + 1] & 0x0F) << 8));
    const uint16_t d2 = static_cast<uint16_t>((buf[pos + 1] >> 4) | (buf[pos + 2] << 4));
    pos += 3;
    if (d1 < MLKEM_Q) r[ctr++] = static_cast<int16_t>(d1);
    // The count is tested again because d1 may just have filled the last place; without it d2
    // would be written to r[target].
    if (ctr < target && d2 < MLKEM_Q) r[ctr++] = static_cast<int16_t>(d2);
  }
  return ctr;
}

unsigned mlk_rej_uniform(int16_t* r, unsigned target, unsigned offset, const uint8_t* buf,
                         unsigned buflen) {
  // The native routine takes no offset and fills from r[0], so it can serve only a fresh entry. A
  // return of -1 means it did not do the work, and the portable loop then runs from the start.
  if (offset == 0) {
    const int ret = mlk_rej_uniform_native(r, target, buf, buflen);
    if (ret != -1) return static_cast<unsigned>(ret);
  }
  return mlk_rej_uniform_scalar(r, target, offset, buf, buflen);
}

void mlkem_poly_rej_uniform_x4(mlk_poly* vec0, mlk_poly* vec1, mlk_poly* vec2, mlk_poly* vec3,
                               uint8_t seed[4 * 64]) {
  alignas(32) uint8_t buf[4][kRejBufBytes];
  mlk_poly* vec[4] = {vec0, vec1, vec2, vec3};
  KECCAK1600_CTX_x4 state;
  SHAKE128_Init_x4(&state);
  SHAKE128_Absorb_once_x4(&state, seed, seed + kSeedSlot, seed + 2 * kSeedSlot,
                          seed + 3 * kSeedSlot, kRejSeedBytes);
  SHAKE128_Squeezeblocks_x4(buf[0], buf[1], buf[2], buf[3], &state, MLK_GEN_MATRIX_NBLOCKS);
  unsigned ctr[4];
  for (int i = 0; i < 4; i++) ctr[i] = mlk_rej_uniform(vec[i]->coeffs, MLKEM_N, 0, buf[i], kFirstBytes);
  // The rare continuation: one more block for every stream at once, whether or not its entry
  // is full, so that the four states stay in step.
  while (ctr[0] < MLKEM_N || ctr[1] < MLKEM_N || ctr[2] < MLKEM_N || ctr[3] < MLKEM_N) {
    SHAKE128_Squeezeblocks_x4(buf[0], buf[1], buf[2], buf[3], &state, 1);
    for (int i = 0; i < 4; i++) {
      // A full entry ignores its share of the new block; the others append from their own count,
      // which is normally nonzero and so goes to the portable loop.
      if (ctr[i] < MLKEM_N) {
        ctr[i] = mlk_rej_uniform(vec[i]->coeffs, MLKEM_N, ctr[i], buf[i], SHAKE128_BLOCKSIZE);
      }
    }
  }
  TESSIL_cleanse(buf, sizeof buf);
}

void mlkem_poly_rej_uniform(mlk_poly* entry, const uint8_t seed[34]) {
  alignas(32) uint8_t buf[kRejBufBytes];
  KECCAK1600_CTX state;
  SHAKE_Init(&state, SHAKE128_BLOCKSIZE);
  SHAKE_Absorb(&state, seed, kRejSeedBytes);
  SHAKE_Squeeze(buf, &state, kFirstBytes);
  unsigned ctr = mlk_rej_uniform(entry->coeffs, MLKEM_N, 0, buf, kFirstBytes);
  while (ctr < MLKEM_N) {
    // The state carries the stream position, so this yields the fourth block, then the fifth, over
    // the old bytes, which have been consumed by then.
    SHAKE_Squeeze(buf, &state, SHAKE128_BLOCKSIZE);
    ctr = mlk_rej_uniform(entry->coeffs, MLKEM_N, ctr, buf, SHAKE128_BLOCKSIZE);
  }
  TESSIL_cleanse(buf, sizeof buf);
}

namespace {

// Entries in index order e = i * k + j, four at a time; ML-KEM-768's ninth entry alone.
void gen_matrix(mlk_poly* a, const uint8_t seed[32], int transposed, unsigned k) {
  alignas(32) uint8_t slots[4][kSeedSlot];
  // The seed is copied once; later batches rewrite only bytes 32 and 33 of each slot.
  for (auto& slot : slots) std::memcpy(slot, seed, 32);
  const unsigned entries = k * k;
  unsigned e = 0;
  // k = 2 takes one batch, k = 3 two with one entry left, k = 4 four. Since k * k leaves 0 or 1
  // modulo 4 for these sizes, a single `if` after the loop is enough.
  for (; e + 4 <= entries; e += 4) {
    for (unsigned l = 0; l < 4; l++) {
      // For k = 3, entry 5 is i = 1, j = 2: the index bytes are 2, 1 for the matrix and 1, 2 for
      // its transpose.
      const uint8_t i = static_cast<uint8_t>((e + l) / k), j = static_cast<uint8_t>((e + l) % k);
      slots[l][32] = transposed ? i : j;
      slots[l][33] = transposed ? j : i;
    }
    mlkem_poly_rej_uniform_x4(&a[e], &a[e + 1], &a[e + 2], &a[e + 3], &slots[0][0]);
  }
  if (e < entries) {
    // k = 3: entry 8 is (2, 2), the same bytes either way.
    const uint8_t i = static_cast<uint8_t>(e / k), j = static_cast<uint8_t>(e % k);
    slots[0][32] = transposed ? i : j;
    slots[0][33] = transposed ? j : i;
    mlkem_poly_rej_uniform(&a[e], slots[0]);
  }
  // The samplers leave coefficients in stream order; the reordering is applied here, exactly once
  // per entry, so direct callers of the samplers do not get it.
  for (unsigned n = 0; n < entries; n++) mlk_poly_permute_bitrev_to_custom(a[n].coeffs);
  TESSIL_cleanse(slots, sizeof slots);
}

// Four PRF outputs of `out_len` bytes from seed || nonce_i, each turned into noise by `cbd`
// (the last two lanes by `cbd_last` when it is given).
void getnoise_4x(mlk_poly* r[4], const uint8_t seed[32], const uint8_t nonce[4], size_t out_len,
                 void (*cbd)(mlk_poly*, const uint8_t*), void (*cbd_last)(mlk_poly*, const uint8_t*)) {
  alignas(32) uint8_t slots[4][kSeedSlot];
  // 192 bytes is the eta = 3 size (64 * eta); eta = 2 needs only the first 128.
  alignas(32) uint8_t out[4][192];
  for (unsigned l = 0; l < 4; l++) {
    std::memcpy(slots[l], seed, 32);
    slots[l][32] = nonce[l];
  }
  // The four lanes share one output length, so it must suit the larger eta. A lane that needs less
  // reads a prefix, which is the same as a shorter SHAKE256 output.
  SHAKE256_x4(slots[0], slots[1], slots[2], slots[3], kPrfInputBytes, out[0], out[1], out[2],
              out[3], out_len);
  for (unsigned l = 0; l < 4; l++) (l >= 2 && cbd_last != nullptr ? cbd_last : cbd)(r[l], out[l]);
  TESSIL_cleanse(out, sizeof out);
  TESSIL_cleanse(slots, sizeof slots);
}

void cbd2(mlk_poly* r, const uint8_t* buf) { mlkem_poly_cbd2(r, buf); }
void cbd3(mlk_poly* r, const uint8_t* buf) { mlkem_poly_cbd3(r, buf); }

// Serves a polynomial left over when the others fill whole groups of four; 128 bytes is 64 * eta
// for eta = 2.
void getnoise_eta2(mlk_poly* r, const uint8_t seed[32], uint8_t nonce) {
  uint8_t in[kPrfInputBytes];
  uint8_t out[128];
  std::memcpy(in, seed, 32);
  in[32] = nonce;
  SHAKE256(in, sizeof in, out, sizeof out);
  mlkem_poly_cbd2(r, out);
  TESSIL_cleanse(out, sizeof out);
  TESSIL_cleanse(in, sizeof in);
}

}  // namespace

void mlkem512_gen_matrix(mlk_poly* a, const uint8_t seed[32], int transposed) {
  gen_matrix(a, seed, transposed, 2);
}
void mlkem768_gen_matrix(mlk_poly* a, const uint8_t seed[32], int transposed) {
  gen_matrix(a, seed, transposed, 3);
}
void mlkem1024_gen_matrix(mlk_poly* a, const uint8_t seed[32], int transposed) {
  gen_matrix(a, seed, transposed, 4);
}

void mlkem512_poly_getnoise_eta1_4x(mlk_poly* r0, mlk_poly* r1, mlk_poly* r2, mlk_poly* r3,
                                    const uint8_t seed[32], uint8_t nonce0, uint8_t nonce1,
                                    uint8_t nonce2, uint8_t nonce3) {
  mlk_poly* r[4] = {r0, r1, r2, r3};
  const uint8_t nonce[4] = {nonce0, nonce1, nonce2, nonce3};
  getnoise_4x(r, seed, nonce, 192, cbd3, nullptr);
}

// ML-KEM-768 and -1024 share one body: eta1 = 2.
void mlkem768_poly_getnoise_eta1_4x(mlk_poly* r0, mlk_poly* r1, mlk_poly* r2, mlk_poly* r3,
                                    const uint8_t seed[32], uint8_t nonce0, uint8_t nonce1,
                                    uint8_t nonce2, uint8_t nonce3) {
  mlk_poly* r[4] = {r0, r1, r2, r3};
  const uint8_t nonce[4] = {nonce0, nonce1, nonce2, nonce3};
  getnoise_4x(r, seed, nonce, 128, cbd2, nullptr);
}

void mlkem1024_poly_getnoise_eta1_4x(mlk_poly* r0, mlk_poly* r1, mlk_poly* r2, mlk_poly* r3,
                                     const uint8_t seed[32], uint8_t nonce0, uint8_t nonce1,
                                     uint8_t nonce2, uint8_t nonce3) {
  mlkem768_poly_getnoise_eta1_4x(r0, r1, r2, r3, seed, nonce0, nonce1, nonce2, nonce3);
}

void mlkem512_poly_getnoise_eta1122_4x(mlk_poly* r0, mlk_poly* r1, mlk_poly* r2, mlk_poly* r3,
                                       const uint8_t seed[32], uint8_t nonce0, uint8_t nonce1,
                                       uint8_t nonce2, uint8_t nonce3) {
  mlk_poly* r[4] = {r0, r1, r2, r3};
  const uint8_t nonce[4] = {nonce0, nonce1, nonce2, nonce3};
  // All lanes squeeze 192 bytes; lanes 2 and 3 go through cbd2, which reads the first 128 of them.
  getnoise_4x(r, seed, nonce, 192, cbd3, cbd2);
}

void mlkem512_poly_getnoise_eta2(mlk_poly* r, const uint8_t seed[32], uint8_t nonce) {
  getnoise_eta2(r, seed, nonce);
}
void mlkem1024_poly_getnoise_eta2(mlk_poly* r, const uint8_t seed[32], uint8_t nonce) {
  getnoise_eta2(r, seed, nonce);
}

TESSIL_END_NAMESPACE
