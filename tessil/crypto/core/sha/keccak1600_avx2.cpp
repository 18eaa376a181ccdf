// Four Keccak-f[1600] permutations side by side for processors with AVX2: lane i of the four
// states sits in one 256-bit register (element k for state k), so every step of a round works
// on all four states at once. The states are kept apart in memory (state k at lanes 25k to
// 25k + 24) and regrouped on entry and exit by 4 x 4 transposes of 64-bit words.
//
// Constant time: no branch or memory address depends on the states. The vector registers are
// cleared before return, since the states may come from secret seeds.

#include <immintrin.h>

#include "tessil/crypto/core/sha/internal.hpp"
#include "tessil/crypto/mem.hpp"
// After the namespace macros.
#include "tessil/asm/x86_64/clear_vectors.hpp"

#define TESSIL_KECCAK_AVX2 __attribute__((target("avx2"), always_inline)) static inline

TESSIL_BEGIN_NAMESPACE

namespace {

// The rho offsets by flat index 5y + x.
constexpr int kRho[25] = {0,  1,  62, 28, 27, 36, 44, 6,  55, 20, 3,  10, 43,
                          25, 39, 41, 45, 15, 21, 8,  18, 2,  61, 56, 14};

template <int N>
TESSIL_KECCAK_AVX2 __m256i rotl(__m256i v) {
  if constexpr (N == 0) {
    return v;
  } else if constexpr (N == 8) {
    // Whole-byte rotations are one byte shuffle.
    const __m256i s = _mm256_setr_epi8(7, 0, 1, 2, 3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14, 7, 0,
                                       1, 2, 3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14);
    return _mm256_shuffle_epi8(v, s);
  } else if constexpr (N == 56) {
    const __m256i s = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8, 1, 2,
                                       3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8);
    return _mm256_shuffle_epi8(v, s);
  } else {
    return _mm256_or_si256(_mm256_slli_epi64(v, N), _mm256_srli_epi64(v, 64 - N));
  }
}

template <int I>
TESSIL_KECCAK_AVX2 void rho_pi(__m256i b[25], const __m256i a[25], const __m256i d[5]) {
  constexpr int x = I % 5, y = I / 5;
  // pi moves lane (x, y) to (y, 2x + 3y).
  b[5 * ((2 * x + 3 * y) % 5) + y] = rotl<kRho[I]>(_mm256_xor_si256(a[I], d[x]));
  if constexpr (I + 1 < 25) rho_pi<I + 1>(b, a, d);
}

// One round: theta, rho, pi, chi, iota.
TESSIL_KECCAK_AVX2 void round4(__m256i a[25], uint64_t rc) {
  __m256i c[5], d[5], b[25];
#pragma GCC unroll 5
  for (int x = 0; x < 5; x++) {
    c[x] = _mm256_xor_si256(_mm256_xor_si256(a[x], a[x + 5]),
                            _mm256_xor_si256(_mm256_xor_si256(a[x + 10], a[x + 15]), a[x + 20]));
  }
#pragma GCC unroll 5
  for (int x = 0; x < 5; x++) d[x] = _mm256_xor_si256(c[(x + 4) % 5], rotl<1>(c[(x + 1) % 5]));
  rho_pi<0>(b, a, d);
#pragma GCC unroll 25
  for (int i = 0; i < 25; i++) {
    const int x = i % 5, row = i - x;
    a[i] = _mm256_xor_si256(b[i], _mm256_andnot_si256(b[row + (x + 1) % 5], b[row + (x + 2) % 5]));
  }
  a[0] = _mm256_xor_si256(a[0], _mm256_set1_epi64x(static_cast<long long>(rc)));
}

TESSIL_KECCAK_AVX2 void permute4(__m256i a[25]) {
  for (int i = 0; i < 24; i++) round4(a, keccak_iotas[i]);
}

// 4 x 4 transpose of 64-bit words: row k of the result is column k of the input.
TESSIL_KECCAK_AVX2 void transpose4(__m256i& r0, __m256i& r1, __m256i& r2, __m256i& r3) {
  const __m256i t0 = _mm256_unpacklo_epi64(r0, r1), t1 = _mm256_unpackhi_epi64(r0, r1);
  const __m256i t2 = _mm256_unpacklo_epi64(r2, r3), t3 = _mm256_unpackhi_epi64(r2, r3);
  r0 = _mm256_permute2x128_si256(t0, t2, 0x20);
  r1 = _mm256_permute2x128_si256(t1, t3, 0x20);
  r2 = _mm256_permute2x128_si256(t0, t2, 0x31);
  r3 = _mm256_permute2x128_si256(t1, t3, 0x31);
}

TESSIL_KECCAK_AVX2 __m256i loadu(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
TESSIL_KECCAK_AVX2 void storeu(void* p, __m256i v) {
  _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}

// a[i] = lane i of the four states.
TESSIL_KECCAK_AVX2 void gather(__m256i a[25], const uint64_t A[4 * 25]) {
  for (int i = 0; i < 24; i += 4) {
    __m256i r0 = loadu(A + i), r1 = loadu(A + 25 + i), r2 = loadu(A + 50 + i),
            r3 = loadu(A + 75 + i);
    transpose4(r0, r1, r2, r3);
    a[i] = r0, a[i + 1] = r1, a[i + 2] = r2, a[i + 3] = r3;
  }
  a[24] = _mm256_setr_epi64x(static_cast<long long>(A[24]), static_cast<long long>(A[49]),
                             static_cast<long long>(A[74]), static_cast<long long>(A[99]));
}

// Writes the first `lanes` lanes of each state, to out[k] for state k (A itself or the outputs
// of a squeeze: 8 bytes per lane, least significant byte first).
TESSIL_KECCAK_AVX2 void scatter(uint8_t* const out[4], const __m256i a[25], size_t lanes) {
  size_t i = 0;
  for (; i + 4 <= lanes; i += 4) {
    __m256i r0 = a[i], r1 = a[i + 1], r2 = a[i + 2], r3 = a[i + 3];
    transpose4(r0, r1, r2, r3);
    storeu(out[0] + 8 * i, r0);
    storeu(out[1] + 8 * i, r1);
    storeu(out[2] + 8 * i, r2);
    storeu(out[3] + 8 * i, r3);
  }
  for (; i < lanes; i++) {
    alignas(32) uint64_t w[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(w), a[i]);
    for (int k = 0; k < 4; k++) CRYPTO_store_u64_le(out[k] + 8 * i, w[k]);
  }
}

}  // namespace

__attribute__((target("avx2"))) void keccak1600_x4_avx2(uint64_t A[4 * 25], uint8_t* const out[4],
                                                       size_t num_blocks, size_t r) {
  __m256i a[25];
  gather(a, A);
  uint8_t* dst[4] = {out[0], out[1], out[2], out[3]};
  for (; num_blocks != 0; num_blocks--) {
    permute4(a);
    scatter(dst, a, r / 8);
    for (auto& d : dst) d += r;
  }
  uint8_t* const states[4] = {reinterpret_cast<uint8_t*>(A), reinterpret_cast<uint8_t*>(A + 25),
                              reinterpret_cast<uint8_t*>(A + 50),
                              reinterpret_cast<uint8_t*>(A + 75)};
  scatter(states, a, 25);
  tessil_clear_ymm();
}

TESSIL_END_NAMESPACE
