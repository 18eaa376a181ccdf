// The round-3 Kyber code's FIPS 202, with a Keccak-f[1600] of its own.

#include "tessil/crypto/kyber/pqref_kyber_ref_common/fips202.hpp"

#include "tessil/crypto/mem.hpp"

// Computes SHA-3 and SHAKE as a sponge over 25 lanes of 64 bits. Absorbing resets the state, mixes
// in the input and stops with the padded last block not yet permuted, so whatever produces output
// must permute first. The SHA-3 functions do that themselves, the block squeezer does it before
// each block, and the byte squeezer does it when `pos` equals the rate. Block squeezing leaves
// `pos` alone, so bytes can follow whole blocks while `pos` still equals the rate.
TESSIL_BEGIN_NAMESPACE

namespace {

constexpr uint64_t KeccakF_RoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};

// The offset must be 1 to 63: with 0 the right shift would be by 64, which is undefined.
inline uint64_t rol(uint64_t a, unsigned offset) { return (a << offset) ^ (a >> (64 - offset)); }

// Assembles the lane in little-endian order whatever the host's byte order or the pointer's
// alignment.
uint64_t load64(const uint8_t x[8]) {
  uint64_t r = 0;
  for (unsigned i = 0; i < 8; i++) r |= static_cast<uint64_t>(x[i]) << (8 * i);
  return r;
}

void store64(uint8_t x[8], uint64_t u) {
  for (unsigned i = 0; i < 8; i++) x[i] = static_cast<uint8_t>(u >> (8 * i));
}

// One round: theta, rho and pi, chi, iota, from the lanes in `a` into `e`.
void round(const uint64_t a[25], uint64_t e[25], uint64_t rc) {
  uint64_t c[5], d[5], b[25];
  for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
  // (x + 4) % 5 is the column to the left, written without a negative operand.
  for (int x = 0; x < 5; ++x) d[x] = c[(x + 4) % 5] ^ rol(c[(x + 1) % 5], 1);
  // Rotation offsets of lane (x, y), index 5y + x.
  static constexpr unsigned kRho[25] = {0,  1,  62, 28, 27, 36, 44, 6,  55, 20, 3,  10, 43,
                                        25, 39, 41, 45, 15, 21, 8,  18, 2,  61, 56, 14};
  // Rho and pi in one pass. Lane 1 (x = 1, y = 0), for example, is rotated by 1 and lands at nx =
  // 0, ny = 2, which is b[10].
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 5; ++x) {
      const uint64_t lane = a[5 * y + x] ^ d[x];
      // pi: (x, y) -> (y, 2x + 3y)
      const int nx = y, ny = (2 * x + 3 * y) % 5;
      b[5 * ny + nx] = kRho[5 * y + x] == 0 ? lane : rol(lane, kRho[5 * y + x]);
    }
  }
  // Chi reads from `b` and writes to `e`, so a lane's neighbours still have their old values when
  // they are read.
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 5; ++x) {
      e[5 * y + x] = b[5 * y + x] ^ (~b[5 * y + (x + 1) % 5] & b[5 * y + (x + 2) % 5]);
    }
  }
  e[0] ^= rc;
}

// The 24 rounds, two per pass through a second set of lanes.
void KeccakF1600_StatePermute(uint64_t state[25]) {
  uint64_t e[25];
  // Rounds alternate between the two buffers, so an even round count leaves the result in `state`
  // without a copy.
  for (int i = 0; i < 24; i += 2) {
    round(state, e, KeccakF_RoundConstants[i]);
    round(e, state, KeccakF_RoundConstants[i + 1]);
  }
}

// The rate must be a multiple of 8, since full blocks are read as whole lanes. `p` carries the
// domain bits and the first padding bit: 0x06 for SHA-3, 0x1F for SHAKE.
void keccak_absorb_once(uint64_t s[25], size_t r, const uint8_t* in, size_t inlen, uint8_t p) {
  for (unsigned i = 0; i < 25; i++) s[i] = 0;
  // With >=, an input that ends on a block boundary leaves inlen = 0 and the padding gets a block
  // of its own. It also keeps inlen below r for the tail.
  while (inlen >= r) {
    for (unsigned i = 0; i < r / 8; i++) s[i] ^= load64(in + 8 * i);
    in += r;
    inlen -= r;
    KeccakF1600_StatePermute(s);
  }
  for (unsigned i = 0; i < inlen; i++) s[i / 8] ^= static_cast<uint64_t>(in[i]) << (8 * (i % 8));
  s[inlen / 8] ^= static_cast<uint64_t>(p) << (8 * (inlen % 8));
  // Sets the top bit of byte r - 1. XOR matters when inlen = r - 1, as both padding parts then
  // share that byte: 0x06 ^ 0x80 = 0x86.
  s[(r - 1) / 8] ^= 1ULL << 63;
}

void keccak_squeezeblocks(uint8_t* out, size_t nblocks, uint64_t s[25], size_t r) {
  while (nblocks > 0) {
    KeccakF1600_StatePermute(s);
    for (unsigned i = 0; i < r / 8; i++) store64(out + 8 * i, s[i]);
    out += r;
    nblocks -= 1;
  }
}

// `pos` counts the bytes already taken from the current block. From pos = 10, a request for 200
// bytes at rate 136 takes 126, permutes, takes 74 and returns 74.
unsigned int keccak_squeeze(uint8_t* out, size_t outlen, uint64_t s[25], unsigned int pos,
                            size_t r) {
  while (outlen) {
    if (pos == r) {
      KeccakF1600_StatePermute(s);
      pos = 0;
    }
    unsigned int i;
    for (i = pos; i < r && i < pos + outlen; i++) *out++ = static_cast<uint8_t>(s[i / 8] >> 8 * (i % 8));
    outlen -= i - pos;
    pos = i;
  }
  return pos;
}

}  // namespace

void pqref_kyber_fips202_ref_shake128_absorb_once(keccak_state* state, const uint8_t* in,
                                                  size_t inlen) {
  keccak_absorb_once(state->s, PQREF_SHAKE128_RATE, in, inlen, 0x1F);
  // Marks the block as used up, so that a byte-wise squeeze would permute before its first output.
  state->pos = PQREF_SHAKE128_RATE;
}

void pqref_kyber_fips202_ref_shake128_squeezeblocks(uint8_t* out, size_t nblocks,
                                                    keccak_state* state) {
  keccak_squeezeblocks(out, nblocks, state->s, PQREF_SHAKE128_RATE);
}

void pqref_kyber_fips202_ref_shake256_absorb_once(keccak_state* state, const uint8_t* in,
                                                  size_t inlen) {
  keccak_absorb_once(state->s, PQREF_SHAKE256_RATE, in, inlen, 0x1F);
  state->pos = PQREF_SHAKE256_RATE;
}

void pqref_kyber_fips202_ref_shake256_squeezeblocks(uint8_t* out, size_t nblocks,
                                                    keccak_state* state) {
  keccak_squeezeblocks(out, nblocks, state->s, PQREF_SHAKE256_RATE);
}

void pqref_kyber_fips202_ref_shake256_squeeze(uint8_t* out, size_t outlen, keccak_state* state) {
  state->pos = keccak_squeeze(out, outlen, state->s, state->pos, PQREF_SHAKE256_RATE);
}

// The states below may carry secret input (keys, coins): they are wiped before return.
void pqref_kyber_fips202_ref_shake256(uint8_t* out, size_t outlen, const uint8_t* in,
                                      size_t inlen) {
  keccak_state state;
  pqref_kyber_fips202_ref_shake256_absorb_once(&state, in, inlen);
  // For outlen = 300 this is 2 blocks, or 272 bytes; the remaining 28 come from the byte squeezer,
  // which permutes first because `pos` is still 136.
  const size_t nblocks = outlen / PQREF_SHAKE256_RATE;
  pqref_kyber_fips202_ref_shake256_squeezeblocks(out, nblocks, &state);
  outlen -= nblocks * PQREF_SHAKE256_RATE;
  out += nblocks * PQREF_SHAKE256_RATE;
  pqref_kyber_fips202_ref_shake256_squeeze(out, outlen, &state);
  TESSIL_cleanse(&state, sizeof state);
}

void pqref_kyber_fips202_ref_sha3_256(uint8_t h[32], const uint8_t* in, size_t inlen) {
  uint64_t s[25];
  keccak_absorb_once(s, PQREF_SHA3_256_RATE, in, inlen, 0x06);
  // One permutation is enough, since the 32-byte digest fits within the 136-byte rate.
  KeccakF1600_StatePermute(s);
  for (unsigned i = 0; i < 4; i++) store64(h + 8 * i, s[i]);
  TESSIL_cleanse(s, sizeof s);
}

void pqref_kyber_fips202_ref_sha3_512(uint8_t h[64], const uint8_t* in, size_t inlen) {
  uint64_t s[25];
  keccak_absorb_once(s, PQREF_SHA3_512_RATE, in, inlen, 0x06);
  KeccakF1600_StatePermute(s);
  // The 64-byte digest is 8 of the 9 lanes that the 72-byte rate exposes.
  for (unsigned i = 0; i < 8; i++) store64(h + 8 * i, s[i]);
  TESSIL_cleanse(s, sizeof s);
}

void pqref_kyber_fips202_ref_absorb_for_testing(uint64_t s[25], size_t r, const uint8_t* in,
                                                size_t inlen, uint8_t p) {
  keccak_absorb_once(s, r, in, inlen, p);
}

TESSIL_END_NAMESPACE
