#pragma once
// The scalar rounds of SHA-1, SHA-256 and SHA-512 over a precomputed schedule of W + K, shared
// by the scalar routines and the vector routines that compute the schedule in vector registers.
// Plain C++ (always inlined), so it inlines into routines of any instruction-set level.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE

namespace sha_detail {

inline constexpr uint32_t kSha1K[4] = {0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xca62c1d6};

alignas(64) inline constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

alignas(64) inline constexpr uint64_t kSha512K[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

// 80 SHA-1 rounds. Word t of W + K is at wk[(t / 4) * kGroupStride + t % 4], so two blocks
// whose schedules are interleaved in groups of four share one buffer.
template <size_t kGroupStride>
__attribute__((always_inline)) inline void sha1_rounds(uint32_t* state, const uint32_t* wk) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
#pragma GCC unroll 80
  for (size_t t = 0; t < 80; t++) {
    uint32_t f;
    if (t < 20) {
      f = (b & c) | (~b & d);
    } else if (t < 40 || t >= 60) {
      f = b ^ c ^ d;
    } else {
      f = (b & c) | (b & d) | (c & d);
    }
    const uint32_t tmp = CRYPTO_rotl_u32(a, 5) + f + e + wk[(t / 4) * kGroupStride + t % 4];
    e = d;
    d = c;
    c = CRYPTO_rotl_u32(b, 30);
    b = a;
    a = tmp;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

// The constants that tell SHA-256 (32-bit words) and SHA-512 (64-bit words) apart.
template <typename Word>
struct Sha2;

template <>
struct Sha2<uint32_t> {
  static constexpr size_t kRounds = 64;
  static constexpr int kSum0[3] = {2, 13, 22}, kSum1[3] = {6, 11, 25};
  static constexpr int kSigma0[3] = {7, 18, 3}, kSigma1[3] = {17, 19, 10};
  static constexpr const uint32_t* kK = kSha256K;
  static uint32_t load(const uint8_t* p) { return CRYPTO_load_u32_be(p); }
};

template <>
struct Sha2<uint64_t> {
  static constexpr size_t kRounds = 80;
  static constexpr int kSum0[3] = {28, 34, 39}, kSum1[3] = {14, 18, 41};
  static constexpr int kSigma0[3] = {1, 8, 7}, kSigma1[3] = {19, 61, 6};
  static constexpr const uint64_t* kK = kSha512K;
  static uint64_t load(const uint8_t* p) { return CRYPTO_load_u64_be(p); }
};

template <typename Word>
__attribute__((always_inline)) inline Word rotr(Word v, int n) {
  return (v >> n) | (v << ((-n) & (8 * sizeof(Word) - 1)));
}

// rotr(x, s[0]) ^ rotr(x, s[1]) ^ rotr(x, s[2]) (s ascending) as one chain of rotations, which
// needs one copy of x instead of three.
template <typename Word>
__attribute__((always_inline)) inline Word big_sigma(Word x, const int (&s)[3]) {
  return rotr(x ^ rotr(x ^ rotr(x, s[2] - s[1]), s[1] - s[0]), s[0]);
}

// rotr(x, s[0]) ^ rotr(x, s[1]) ^ (x >> s[2]) (s[0] < s[1]), the schedule's form.
template <typename Word>
__attribute__((always_inline)) inline Word small_sigma(Word x, const int (&s)[3]) {
  return rotr(x ^ rotr(x, s[1] - s[0]), s[0]) ^ (x >> s[2]);
}

// One SHA-256 or SHA-512 round on the working variables v[0..7] (a..h), with `wk` = W + K of
// the round. Ch is g ^ (e & (f ^ g)); Maj is b ^ ((a ^ b) & (b ^ c)), where b ^ c is the a ^ b
// of the round before, carried in `ab` (callers seed it with b ^ c). The variables are renamed
// instead of moved: round t reads its a at v[(8 - t % 8) % 8], and so on.
template <typename Word, size_t T>
__attribute__((always_inline)) inline void sha2_round(Word* v, Word& ab, Word wk) {
  using P = Sha2<Word>;
  // c is not read: its part of Maj comes in `ab`.
  Word& a = v[(8 - T % 8) % 8];
  Word& b = v[(9 - T % 8) % 8];
  Word& d = v[(11 - T % 8) % 8];
  Word& e = v[(12 - T % 8) % 8];
  Word& f = v[(13 - T % 8) % 8];
  Word& g = v[(14 - T % 8) % 8];
  Word& h = v[(15 - T % 8) % 8];
  const Word s1 = big_sigma(e, P::kSum1);
  const Word ch = g ^ (e & (f ^ g));
  const Word t1 = h + s1 + ch + wk;
  const Word s0 = big_sigma(a, P::kSum0);
  const Word next_ab = a ^ b;
  const Word maj = b ^ (next_ab & ab);
  ab = next_ab;
  d += t1;
  // The new a takes the slot of h; the new e is d's slot, updated in place.
  h = t1 + s0 + maj;
}

template <typename Word, size_t... T>
__attribute__((always_inline)) inline void sha2_rounds_seq(Word* v, Word& ab, const Word* wk,
                                                           std::index_sequence<T...>) {
  (sha2_round<Word, T>(v, ab, wk[T]), ...);
}

// The SHA-256 or SHA-512 rounds over W + K.
template <typename Word>
__attribute__((always_inline)) inline void sha2_rounds(Word* state, const Word* wk) {
  using P = Sha2<Word>;
  Word v[8];
  for (int i = 0; i < 8; i++) v[i] = state[i];
  Word ab = v[1] ^ v[2];
  sha2_rounds_seq(v, ab, wk, std::make_index_sequence<P::kRounds>());
  // kRounds is a multiple of 8, so the names are back in place.
  for (int i = 0; i < 8; i++) state[i] += v[i];
}

// One block straight from the message: the schedule is computed in a 16-word window next to the
// rounds that use it (no separate pass over a W + K array), so the two interleave.
template <typename Word, size_t T>
__attribute__((always_inline)) inline void sha2_fused_step(Word* v, Word& ab, Word* w,
                                                           const uint8_t* data, const Word* k) {
  using P = Sha2<Word>;
  if constexpr (T < 16) {
    w[T] = P::load(data + sizeof(Word) * T);
  } else {
    w[T % 16] += small_sigma(w[(T + 1) % 16], P::kSigma0) + w[(T + 9) % 16] +
                 small_sigma(w[(T + 14) % 16], P::kSigma1);
  }
  sha2_round<Word, T>(v, ab, w[T % 16] + k[T]);
}

template <typename Word, size_t... T>
__attribute__((always_inline)) inline void sha2_fused_seq(Word* v, Word& ab, Word* w,
                                                          const uint8_t* data, const Word* k,
                                                          std::index_sequence<T...>) {
  (sha2_fused_step<Word, T>(v, ab, w, data, k), ...);
}

// The whole compression of one block in general-purpose registers.
template <typename Word>
__attribute__((always_inline)) inline void sha2_block_fused(Word* state, const uint8_t* data) {
  using P = Sha2<Word>;
  Word v[8], w[16];
  for (int i = 0; i < 8; i++) v[i] = state[i];
  Word ab = v[1] ^ v[2];
  // The round constants are read from their table (an add from memory) rather than folded
  // into the code as 64-bit immediates, which would need a move each.
  const Word* k = P::kK;
  __asm__("" : "+r"(k));
  sha2_fused_seq(v, ab, w, data, k, std::make_index_sequence<P::kRounds>());
  for (int i = 0; i < 8; i++) state[i] += v[i];
}

}  // namespace sha_detail

TESSIL_END_NAMESPACE
