// The Keccak sponge on bare states: no buffering, padding policy or state machine (sha3.cpp has
// those).

#include <cstring>

#include "tessil/crypto/core/cpucap/cpucap.hpp"
#include "tessil/crypto/core/sha/internal.hpp"
#include "tessil/crypto/core/sha/sha3.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/third_party/wylt-bignum/sha3_keccak_f1600.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

uint64_t* lanes(uint64_t A[5][5]) { return &A[0][0]; }

using State = uint64_t (*)[5];
State state_of(uint64_t* x4, int k) { return reinterpret_cast<State>(x4 + 25 * k); }

// XORs `len` bytes (a multiple of 8, at most the largest rate) into the front of the state.
void KeccakF1600_XORBytes(uint64_t A[5][5], const uint8_t* inp, size_t len) {
  TESSIL_CHECK(len <= SHA3_MAX_BLOCKSIZE);
  TESSIL_CHECK((len % 8) == 0);
  uint64_t* a = lanes(A);
  for (size_t i = 0; i < len / 8; i++) {
    a[i] ^= CRYPTO_load_u64_le(inp + 8 * i);
  }
}

// Writes the first `len` state bytes, lanes least significant byte first.
void KeccakF1600_ExtractBytes(uint64_t A[5][5], uint8_t* out, size_t len) {
  TESSIL_CHECK(len <= SHA3_MAX_BLOCKSIZE);
  const uint64_t* a = lanes(A);
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    CRYPTO_store_u64_le(out + i, a[i / 8]);
  }
  uint64_t last = a[i / 8];
  for (; i < len; i++) {
    out[i] = static_cast<uint8_t>(last);
    last >>= 8;
  }
}

// The four-state kernel takes whole lanes of output; a rate past the largest one is left to the
// portable path, whose extraction refuses it.
bool x4_avx2(size_t r) {
  return CRYPTO_is_AVX2_capable() && r % 8 == 0 && r <= SHA3_MAX_BLOCKSIZE;
}

// The four permutations of an absorb step.
void permute_x4(uint64_t A[4 * 25]) {
  if (x4_avx2(0)) {
    uint8_t* const none[4] = {nullptr, nullptr, nullptr, nullptr};
    keccak1600_x4_avx2(A, none, 1, 0);
    return;
  }
  for (int k = 0; k < 4; k++) {
    KeccakF1600(state_of(A, k));
  }
}

}  // namespace

void KeccakF1600(uint64_t A[5][5]) { sha3_keccak_f1600(lanes(A), keccak_iotas); }

size_t Keccak1600_Absorb(uint64_t A[5][5], const uint8_t* inp, size_t len, size_t r) {
  TESSIL_CHECK(r < (25 * sizeof(A[0][0])) && (r % 8) == 0);
  while (len >= r) {
    KeccakF1600_XORBytes(A, inp, r);
    KeccakF1600(A);
    inp += r;
    len -= r;
  }
  return len;
}

void Keccak1600_Squeeze(uint64_t A[5][5], uint8_t* out, size_t len, size_t r, int padded) {
  TESSIL_CHECK(r < (25 * sizeof(A[0][0])) && (r % 8) == 0);
  if (len == 0) {
    return;
  }
  if (padded) {
    KeccakF1600(A);
  }
  for (;;) {
    const size_t n = len < r ? len : r;
    KeccakF1600_ExtractBytes(A, out, n);
    out += n;
    len -= n;
    if (len == 0) {
      break;
    }
    KeccakF1600(A);
  }
}

void Keccak1600_Absorb_once_x4(uint64_t A[4 * 25], const uint8_t* inp0, const uint8_t* inp1,
                               const uint8_t* inp2, const uint8_t* inp3, size_t len, size_t r,
                               uint8_t p) {
  TESSIL_CHECK(r <= SHA3_MAX_BLOCKSIZE);
  const uint8_t* inp[4] = {inp0, inp1, inp2, inp3};
  while (len >= r) {
    for (int k = 0; k < 4; k++) {
      KeccakF1600_XORBytes(state_of(A, k), inp[k], r);
      inp[k] += r;
    }
    permute_x4(A);
    len -= r;
  }
  uint8_t final[4][SHA3_MAX_BLOCKSIZE];
  std::memset(final, 0, sizeof(final));
  for (int k = 0; k < 4; k++) {
    tessil_memcpy(final[k], inp[k], len);
    final[k][r - 1] |= 0x80;
    final[k][len] |= p;
    KeccakF1600_XORBytes(state_of(A, k), final[k], r);
  }
  TESSIL_cleanse(final, sizeof(final));
}

void Keccak1600_Squeezeblocks_x4(uint64_t A[4 * 25], uint8_t* out0, uint8_t* out1, uint8_t* out2,
                                 uint8_t* out3, size_t num_blocks, size_t r) {
  uint8_t* out[4] = {out0, out1, out2, out3};
  if (x4_avx2(r)) {
    keccak1600_x4_avx2(A, out, num_blocks, r);
    return;
  }
  for (; num_blocks != 0; num_blocks--) {
    for (int k = 0; k < 4; k++) {
      KeccakF1600(state_of(A, k));
    }
    for (int k = 0; k < 4; k++) {
      KeccakF1600_ExtractBytes(state_of(A, k), out[k], r);
      out[k] += r;
    }
  }
}

TESSIL_END_NAMESPACE
