#pragma once
// Vector ChaCha20 shared by the SSSE3, AVX2 and stitched ChaCha20-Poly1305 units: the quarter
// round on 128-bit and (with TESSIL_CHACHA_WIDE) 256-bit registers, and the key stream of four
// or eight blocks word-sliced. Each unit defines TESSIL_CHACHA_TARGET (its target attribute)
// before including it, so every function here is compiled for that unit and has internal
// linkage.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/chacha/internal.hpp"
#include "tessil/crypto/mem.hpp"

#ifndef TESSIL_CHACHA_TARGET
#error "define TESSIL_CHACHA_TARGET before including chacha_vec_impl.hpp"
#endif
#ifndef TESSIL_CHACHA_WIDE
#define TESSIL_CHACHA_WIDE 0
#endif

#define TESSIL_CHACHA_FN __attribute__((target(TESSIL_CHACHA_TARGET))) inline
// The steps of a round: always inlined, also into the stitched kernels' passes, whose size would
// otherwise make the compiler call them.
#define TESSIL_CHACHA_STEP __attribute__((target(TESSIL_CHACHA_TARGET), always_inline)) inline

TESSIL_BEGIN_NAMESPACE
namespace {


// The byte shuffles of the rotations by 16 and 8 (twice, for the 256-bit registers).
alignas(32) inline constexpr uint8_t kChaChaRot[2][32] = {
    {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
     2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13},
    {3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14,
     3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14}};

// The shuffle operand is read from memory at every use: the sixteen state rows of the
// word-sliced passes need all sixteen registers, and a mask kept in one would push a row to the
// stack instead. Both masks are addressed from one hidden base, so they cost one general
// register (the stitched kernels need the others for Poly1305).
TESSIL_CHACHA_STEP const uint8_t* cp_rot_mask(int which) {
  const uint8_t(*masks)[32] = kChaChaRot;
  __asm__("" : "+r"(masks));
  return masks[which];
}
TESSIL_CHACHA_STEP __m128i cp_rot16(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(cp_rot_mask(0))));
}
TESSIL_CHACHA_STEP __m128i cp_rot8(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(cp_rot_mask(1))));
}
template <int N>
TESSIL_CHACHA_STEP __m128i cp_rotl(__m128i v) {
  return _mm_xor_si128(_mm_slli_epi32(v, N), _mm_srli_epi32(v, 32 - N));
}
TESSIL_CHACHA_STEP void cp_quarter(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  a = _mm_add_epi32(a, b); d = cp_rot16(_mm_xor_si128(d, a));
  c = _mm_add_epi32(c, d); b = cp_rotl<12>(_mm_xor_si128(b, c));
  a = _mm_add_epi32(a, b); d = cp_rot8(_mm_xor_si128(d, a));
  c = _mm_add_epi32(c, d); b = cp_rotl<7>(_mm_xor_si128(b, c));
}

struct ChaChaInput {
  uint32_t key[8];
  uint32_t nonce[3];
};

// Word i of the initial state of blocks c, c + 1, ...: a constant, a key word, the counter or a
// nonce word. Formed where it is used, so no copy of the initial state stays in memory.
TESSIL_CHACHA_STEP uint32_t state_word(const ChaChaInput& k, uint32_t c, int i) {
  if (i < 4) return kChaChaSigma[i];
  if (i < 12) return k.key[i - 4];
  if (i == 12) return c;
  return k.nonce[i - 13];
}
TESSIL_CHACHA_STEP __m128i init_row4(const ChaChaInput& k, uint32_t c, int i) {
  const __m128i v = _mm_set1_epi32(static_cast<int>(state_word(k, c, i)));
  return i == 12 ? _mm_add_epi32(v, _mm_setr_epi32(0, 1, 2, 3)) : v;
}

// Called after each quarter round (Q, 0 to 7) of each of the ten double rounds (r): work (the
// stitched kernels' Poly1305 blocks) that the processor runs beside the vector rounds, spread
// finely enough that neither kind fills the processor's window on its own.
struct NoMidRound {
  template <int Q>
  void after(int) const {}
};

// Takes the key stream: `piece(offset, v)` receives bytes offset .. offset + sizeof(v) - 1.
struct StoreKeystream {
  uint8_t* ks;
  TESSIL_CHACHA_FN void piece(size_t off, __m128i v) const {
    _mm_store_si128(reinterpret_cast<__m128i*>(ks + off), v);
  }
#if TESSIL_CHACHA_WIDE
  TESSIL_CHACHA_FN void piece(size_t off, __m256i v) const {
    _mm256_store_si256(reinterpret_cast<__m256i*>(ks + off), v);
  }
#endif
};

// XORs the key stream straight into a whole pass of data: out = in ^ key stream.
struct XorKeystream {
  const uint8_t* in;
  uint8_t* out;
  TESSIL_CHACHA_FN void piece(size_t off, __m128i v) const {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + off));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + off), _mm_xor_si128(d, v));
  }
#if TESSIL_CHACHA_WIDE
  TESSIL_CHACHA_FN void piece(size_t off, __m256i v) const {
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + off));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + off), _mm256_xor_si256(d, v));
  }
#endif
};

// Four blocks (counters c .. c+3) of key stream to `sink`, `mid` run between the double rounds.
template <typename Mid, typename Sink>
[[gnu::always_inline]] TESSIL_CHACHA_FN void keystream4_with(const ChaChaInput& k, uint32_t c, Mid& mid, const Sink& sink) {
  __m128i x[16];
#pragma GCC unroll 16
  for (int i = 0; i < 16; i++) x[i] = init_row4(k, c, i);
  for (int r = 0; r < 10; r++) {
    cp_quarter(x[0], x[4], x[8], x[12]);
    mid.template after<0>(r);
    cp_quarter(x[1], x[5], x[9], x[13]);
    mid.template after<1>(r);
    cp_quarter(x[2], x[6], x[10], x[14]);
    mid.template after<2>(r);
    cp_quarter(x[3], x[7], x[11], x[15]);
    mid.template after<3>(r);
    cp_quarter(x[0], x[5], x[10], x[15]);
    mid.template after<4>(r);
    cp_quarter(x[1], x[6], x[11], x[12]);
    mid.template after<5>(r);
    cp_quarter(x[2], x[7], x[8], x[13]);
    mid.template after<6>(r);
    cp_quarter(x[3], x[4], x[9], x[14]);
    mid.template after<7>(r);
  }
#pragma GCC unroll 4
  for (int g = 0; g < 4; g++) {
    const __m128i a0 = _mm_add_epi32(x[4 * g], init_row4(k, c, 4 * g));
    const __m128i a1 = _mm_add_epi32(x[4 * g + 1], init_row4(k, c, 4 * g + 1));
    const __m128i a2 = _mm_add_epi32(x[4 * g + 2], init_row4(k, c, 4 * g + 2));
    const __m128i a3 = _mm_add_epi32(x[4 * g + 3], init_row4(k, c, 4 * g + 3));
    const __m128i t0 = _mm_unpacklo_epi32(a0, a1), t1 = _mm_unpackhi_epi32(a0, a1);
    const __m128i t2 = _mm_unpacklo_epi32(a2, a3), t3 = _mm_unpackhi_epi32(a2, a3);
    sink.piece(0 * 64 + 16 * g, _mm_unpacklo_epi64(t0, t2));
    sink.piece(1 * 64 + 16 * g, _mm_unpackhi_epi64(t0, t2));
    sink.piece(2 * 64 + 16 * g, _mm_unpacklo_epi64(t1, t3));
    sink.piece(3 * 64 + 16 * g, _mm_unpackhi_epi64(t1, t3));
  }
}

// Four blocks (counters c .. c+3) of key stream to ks[0 .. 255].
TESSIL_CHACHA_FN void keystream4(const ChaChaInput& k, uint32_t c, uint8_t* ks) {
  NoMidRound mid;
  keystream4_with(k, c, mid, StoreKeystream{ks});
}

#if TESSIL_CHACHA_WIDE
TESSIL_CHACHA_STEP __m256i cp_rot16(__m256i v) {
  return _mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(cp_rot_mask(0))));
}
TESSIL_CHACHA_STEP __m256i cp_rot8(__m256i v) {
  return _mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(cp_rot_mask(1))));
}
template <int N>
TESSIL_CHACHA_STEP __m256i cp_rotl(__m256i v) {
  return _mm256_xor_si256(_mm256_slli_epi32(v, N), _mm256_srli_epi32(v, 32 - N));
}
TESSIL_CHACHA_STEP void cp_quarter(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  a = _mm256_add_epi32(a, b); d = cp_rot16(_mm256_xor_si256(d, a));
  c = _mm256_add_epi32(c, d); b = cp_rotl<12>(_mm256_xor_si256(b, c));
  a = _mm256_add_epi32(a, b); d = cp_rot8(_mm256_xor_si256(d, a));
  c = _mm256_add_epi32(c, d); b = cp_rotl<7>(_mm256_xor_si256(b, c));
}

TESSIL_CHACHA_STEP __m256i init_row8(const ChaChaInput& k, uint32_t c, int i) {
  const __m256i v = _mm256_set1_epi32(static_cast<int>(state_word(k, c, i)));
  return i == 12 ? _mm256_add_epi32(v, _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)) : v;
}

// Eight blocks (counters c .. c+7) of key stream to `sink`, `mid` run between the double rounds.
template <typename Mid, typename Sink>
[[gnu::always_inline]] TESSIL_CHACHA_FN void keystream8_with(const ChaChaInput& k, uint32_t c, Mid& mid, const Sink& sink) {
  __m256i x[16];
#pragma GCC unroll 16
  for (int i = 0; i < 16; i++) x[i] = init_row8(k, c, i);
  for (int r = 0; r < 10; r++) {
    cp_quarter(x[0], x[4], x[8], x[12]);
    mid.template after<0>(r);
    cp_quarter(x[1], x[5], x[9], x[13]);
    mid.template after<1>(r);
    cp_quarter(x[2], x[6], x[10], x[14]);
    mid.template after<2>(r);
    cp_quarter(x[3], x[7], x[11], x[15]);
    mid.template after<3>(r);
    cp_quarter(x[0], x[5], x[10], x[15]);
    mid.template after<4>(r);
    cp_quarter(x[1], x[6], x[11], x[12]);
    mid.template after<5>(r);
    cp_quarter(x[2], x[7], x[8], x[13]);
    mid.template after<6>(r);
    cp_quarter(x[3], x[4], x[9], x[14]);
    mid.template after<7>(r);
  }
#pragma GCC unroll 16
  for (int i = 0; i < 16; i++) x[i] = _mm256_add_epi32(x[i], init_row8(k, c, i));
#pragma GCC unroll 2
  for (int half = 0; half < 2; half++) {
    const __m256i* a = x + 8 * half;
    __m256i t[8], u[8];
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
      t[2 * i] = _mm256_unpacklo_epi32(a[2 * i], a[2 * i + 1]);
      t[2 * i + 1] = _mm256_unpackhi_epi32(a[2 * i], a[2 * i + 1]);
    }
#pragma GCC unroll 2
    for (int i = 0; i < 2; i++) {
      u[4 * i] = _mm256_unpacklo_epi64(t[4 * i], t[4 * i + 2]);
      u[4 * i + 1] = _mm256_unpackhi_epi64(t[4 * i], t[4 * i + 2]);
      u[4 * i + 2] = _mm256_unpacklo_epi64(t[4 * i + 1], t[4 * i + 3]);
      u[4 * i + 3] = _mm256_unpackhi_epi64(t[4 * i + 1], t[4 * i + 3]);
    }
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
      sink.piece(64 * i + 32 * half, _mm256_permute2x128_si256(u[i], u[4 + i], 0x20));
      sink.piece(64 * (4 + i) + 32 * half, _mm256_permute2x128_si256(u[i], u[4 + i], 0x31));
    }
  }
}

// Eight blocks (counters c .. c+7) of key stream to ks[0 .. 511].
TESSIL_CHACHA_FN void keystream8(const ChaChaInput& k, uint32_t c, uint8_t* ks) {
  NoMidRound mid;
  keystream8_with(k, c, mid, StoreKeystream{ks});
}
#endif

#if TESSIL_CHACHA_WIDE
// Two blocks per set of four registers, for passes shorter than eight blocks: each register of a
// set holds one row of blocks c + 2j (low half) and c + 2j + 1 (high half), and the diagonal
// rounds rotate the words of rows b, c and d within each half. S sets (1 to 3) give 2, 4 or 6
// blocks at a quarter, a half or three quarters of the eight-block pass's work.
TESSIL_CHACHA_STEP __m256i init_rows2(const ChaChaInput& k, uint32_t c, int row) {
  if (row == 0) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kChaChaSigma)));
  }
  if (row < 3) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(k.key + 4 * (row - 1))));
  }
  const int n0 = static_cast<int>(k.nonce[0]), n1 = static_cast<int>(k.nonce[1]), n2 = static_cast<int>(k.nonce[2]);
  return _mm256_setr_epi32(static_cast<int>(c), n0, n1, n2, static_cast<int>(c + 1), n0, n1, n2);
}

// One half of a double round on every set, `mid` run after each of its four steps (Q0 to Q0 + 3).
template <int S, int Q0, typename Mid>
[[gnu::always_inline]] TESSIL_CHACHA_FN void rows2_half(__m256i (&x)[S][4], Mid& mid, int r) {
#pragma GCC unroll 3
  for (int j = 0; j < S; j++) {
    x[j][0] = _mm256_add_epi32(x[j][0], x[j][1]);
    x[j][3] = cp_rot16(_mm256_xor_si256(x[j][3], x[j][0]));
  }
  mid.template after<Q0>(r);
#pragma GCC unroll 3
  for (int j = 0; j < S; j++) {
    x[j][2] = _mm256_add_epi32(x[j][2], x[j][3]);
    x[j][1] = cp_rotl<12>(_mm256_xor_si256(x[j][1], x[j][2]));
  }
  mid.template after<Q0 + 1>(r);
#pragma GCC unroll 3
  for (int j = 0; j < S; j++) {
    x[j][0] = _mm256_add_epi32(x[j][0], x[j][1]);
    x[j][3] = cp_rot8(_mm256_xor_si256(x[j][3], x[j][0]));
  }
  mid.template after<Q0 + 2>(r);
#pragma GCC unroll 3
  for (int j = 0; j < S; j++) {
    x[j][2] = _mm256_add_epi32(x[j][2], x[j][3]);
    x[j][1] = cp_rotl<7>(_mm256_xor_si256(x[j][1], x[j][2]));
  }
  mid.template after<Q0 + 3>(r);
}

// Rotates the words of rows b, c and d within each half: rows b and d by the word shuffles kB
// and kD, row c by two words.
template <int S, int kB, int kD>
TESSIL_CHACHA_STEP void rows2_turn(__m256i (&x)[S][4]) {
#pragma GCC unroll 3
  for (int j = 0; j < S; j++) {
    x[j][1] = _mm256_shuffle_epi32(x[j][1], kB);
    x[j][2] = _mm256_shuffle_epi32(x[j][2], 0x4e);
    x[j][3] = _mm256_shuffle_epi32(x[j][3], kD);
  }
}

// 2 S blocks (counters c .. c + 2 S - 1) of key stream to `sink`, `mid` run between the steps.
template <int S, typename Mid, typename Sink>
[[gnu::always_inline]] TESSIL_CHACHA_FN void keystream_rows2_with(const ChaChaInput& k, uint32_t c, Mid& mid,
                                                                  const Sink& sink) {
  __m256i x[S][4];
#pragma GCC unroll 3
  for (int j = 0; j < S; j++) {
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) x[j][i] = init_rows2(k, c + 2 * static_cast<uint32_t>(j), i);
  }
  for (int r = 0; r < 10; r++) {
    rows2_half<S, 0>(x, mid, r);
    rows2_turn<S, 0x39, 0x93>(x);  // the diagonals into columns
    rows2_half<S, 4>(x, mid, r);
    rows2_turn<S, 0x93, 0x39>(x);  // and back
  }
#pragma GCC unroll 3
  for (int j = 0; j < S; j++) {
    __m256i a[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) a[i] = _mm256_add_epi32(x[j][i], init_rows2(k, c + 2 * static_cast<uint32_t>(j), i));
    sink.piece(128 * j, _mm256_permute2x128_si256(a[0], a[1], 0x20));
    sink.piece(128 * j + 32, _mm256_permute2x128_si256(a[2], a[3], 0x20));
    sink.piece(128 * j + 64, _mm256_permute2x128_si256(a[0], a[1], 0x31));
    sink.piece(128 * j + 96, _mm256_permute2x128_si256(a[2], a[3], 0x31));
  }
}
#endif

// Key stream of `blocks` blocks from counter c: 4 or 8, and on the 256-bit path also 2 or 6.
TESSIL_CHACHA_FN void keystream(const ChaChaInput& k, uint32_t c, unsigned blocks, uint8_t* ks) {
#if TESSIL_CHACHA_WIDE
  NoMidRound mid;
  switch (blocks) {
    case 8:
      keystream8(k, c, ks);
      return;
    case 6:
      keystream_rows2_with<3>(k, c, mid, StoreKeystream{ks});
      return;
    case 4:
      keystream_rows2_with<2>(k, c, mid, StoreKeystream{ks});
      return;
    default:
      keystream_rows2_with<1>(k, c, mid, StoreKeystream{ks});
      return;
  }
#else
  keystream4(k, c, ks);
  if (blocks == 8) keystream4(k, c + 4, ks + 256);
#endif
}

}  // namespace
TESSIL_END_NAMESPACE
