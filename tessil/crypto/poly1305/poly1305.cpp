// Poly1305 (RFC 8439): a scalar start and end with 44/44/42-bit limbs and, past the first 32
// bytes, a middle of two accumulator lanes in 128-bit vectors with 26-bit limbs, four blocks per
// step with r^2 and r^4. Only baseline SSE2 is used. The final reduction selects with masks.
#include "tessil/crypto/poly1305/poly1305.hpp"

#include <emmintrin.h>

#include <cstring>

#include "tessil/crypto/poly1305/internal.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {

using u128_t = unsigned __int128;

constexpr uint64_t kMask44 = (uint64_t{1} << 44) - 1;
constexpr uint64_t kMask42 = (uint64_t{1} << 42) - 1;
constexpr uint64_t kMask26 = (uint64_t{1} << 26) - 1;

inline uint64_t load_le64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Lane access of a 16-byte vector as two 64-bit or four 32-bit words.
inline uint32_t* u32(poly1305_vec& v) { return reinterpret_cast<uint32_t*>(v.b); }
inline uint64_t* u64(poly1305_vec& v) { return reinterpret_cast<uint64_t*>(v.b); }
inline __m128i load(const poly1305_vec& v) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v.b)); }
inline void store(poly1305_vec& v, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(v.b), x); }

// r (44/44/42) and s from the spare halves of P[1]'s R20 .. R24.
void load_r(poly1305_state_internal* st, uint64_t r[3]) {
  for (int i = 0; i < 3; i++) {
    uint32_t* w = u32(st->P[1].R[i]);
    r[i] = uint64_t{w[1]} | uint64_t{w[3]} << 32;
  }
}
void load_s(poly1305_state_internal* st, uint64_t s[2]) {
  for (int i = 0; i < 2; i++) {
    uint32_t* w = u32(st->P[1].R[3 + i]);
    s[i] = uint64_t{w[1]} | uint64_t{w[3]} << 32;
  }
}
void store_r_s(poly1305_state_internal* st, const uint64_t r[3], const uint64_t s[2]) {
  const uint64_t v[5] = {r[0], r[1], r[2], s[0], s[1]};
  #pragma GCC unroll 5
  for (int i = 0; i < 5; i++) {
    uint32_t* w = u32(st->P[1].R[i]);
    w[1] = uint32_t(v[i]);
    w[3] = uint32_t(v[i] >> 32);
  }
}

// h <- h * r mod 2^130 - 5 on 44/44/42-bit limbs (carried).
void mul_scalar(uint64_t h[3], const uint64_t r[3]) {
  const uint64_t s1 = r[1] * 20, s2 = r[2] * 20;
  const u128_t d0 = u128_t{h[0]} * r[0] + u128_t{h[1]} * s2 + u128_t{h[2]} * s1;
  u128_t d1 = u128_t{h[0]} * r[1] + u128_t{h[1]} * r[0] + u128_t{h[2]} * s2;
  u128_t d2 = u128_t{h[0]} * r[2] + u128_t{h[1]} * r[1] + u128_t{h[2]} * r[0];
  uint64_t c = uint64_t(d0 >> 44);
  h[0] = uint64_t(d0) & kMask44;
  d1 += c;
  c = uint64_t(d1 >> 44);
  h[1] = uint64_t(d1) & kMask44;
  d2 += c;
  c = uint64_t(d2 >> 42);
  h[2] = uint64_t(d2) & kMask42;
  h[0] += c * 5;
  c = h[0] >> 44;
  h[0] &= kMask44;
  h[1] += c;
}

// The five 26-bit limbs of a 44/44/42 value; limb 4 is bits 104 and up, unmasked.
void to_26(const uint64_t v[3], uint32_t out[5]) {
  out[0] = uint32_t(v[0] & kMask26);
  out[1] = uint32_t(((v[0] >> 26) | (v[1] << 18)) & kMask26);
  out[2] = uint32_t((v[1] >> 8) & kMask26);
  out[3] = uint32_t(((v[1] >> 34) | (v[2] << 10)) & kMask26);
  out[4] = uint32_t(v[2] >> 16);
}

// A power into both lanes (or only lane `lane`) of a power table, with S = 5 * limb.
void store_power(poly1305_power& p, const uint32_t limbs[5], int lane) {
  #pragma GCC unroll 5
  for (int i = 0; i < 5; i++) {
    for (int l = 0; l < 2; l++) {
      if (lane >= 0 && l != lane) continue;
      u64(p.R[i])[l] = limbs[i];
      if (i > 0) u64(p.S[i - 1])[l] = uint64_t{limbs[i]} * 5;
    }
  }
}

// Two 16-byte blocks as five 26-bit limbs with the 2^128 bit (limb 4 is bits 104 and up):
// limb i of `a` in lane 0 and of `b` in lane 1, split in the vector registers.
[[gnu::always_inline]] inline void blocks_to_vec(const uint8_t* a, const uint8_t* b, __m128i out[5]) {
  const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  const __m128i t0 = _mm_unpacklo_epi64(va, vb);  // the low words of both blocks
  const __m128i t1 = _mm_unpackhi_epi64(va, vb);  // the high words
  const __m128i mask = _mm_set1_epi64x(static_cast<long long>(kMask26));
  out[0] = _mm_and_si128(t0, mask);
  out[1] = _mm_and_si128(_mm_srli_epi64(t0, 26), mask);
  out[2] = _mm_and_si128(_mm_or_si128(_mm_srli_epi64(t0, 52), _mm_slli_epi64(t1, 12)), mask);
  out[3] = _mm_and_si128(_mm_srli_epi64(t1, 14), mask);
  out[4] = _mm_or_si128(_mm_srli_epi64(t1, 40), _mm_set1_epi64x(1 << 24));
}

// d += x * p per lane (x: five limbs in the low 32 bits of each 64-bit lane).
[[gnu::always_inline]] inline void mul_acc(__m128i d[5], const __m128i x[5], const poly1305_power& p) {
  const __m128i r0 = load(p.R[0]), r1 = load(p.R[1]), r2 = load(p.R[2]), r3 = load(p.R[3]),
                r4 = load(p.R[4]);
  const __m128i s1 = load(p.S[0]), s2 = load(p.S[1]), s3 = load(p.S[2]), s4 = load(p.S[3]);
  auto m = [](__m128i a, __m128i b) { return _mm_mul_epu32(a, b); };
  auto a = [](__m128i x1, __m128i x2) { return _mm_add_epi64(x1, x2); };
  d[0] = a(d[0], a(a(a(a(m(x[0], r0), m(x[1], s4)), m(x[2], s3)), m(x[3], s2)), m(x[4], s1)));
  d[1] = a(d[1], a(a(a(a(m(x[0], r1), m(x[1], r0)), m(x[2], s4)), m(x[3], s3)), m(x[4], s2)));
  d[2] = a(d[2], a(a(a(a(m(x[0], r2), m(x[1], r1)), m(x[2], r0)), m(x[3], s4)), m(x[4], s3)));
  d[3] = a(d[3], a(a(a(a(m(x[0], r3), m(x[1], r2)), m(x[2], r1)), m(x[3], r0)), m(x[4], s4)));
  d[4] = a(d[4], a(a(a(a(m(x[0], r4), m(x[1], r3)), m(x[2], r2)), m(x[3], r1)), m(x[4], r0)));
}

// One carry pass at 26 bits, the carry out of limb 4 times 5 into limb 0. The chains from limb 0
// and from limb 3 run side by side, which halves the latency of the pass.
[[gnu::always_inline]] inline void carry(__m128i d[5]) {
  const __m128i mask = _mm_set1_epi64x(static_cast<long long>(kMask26));
  __m128i c0 = _mm_srli_epi64(d[0], 26), c3 = _mm_srli_epi64(d[3], 26);
  d[0] = _mm_and_si128(d[0], mask);
  d[3] = _mm_and_si128(d[3], mask);
  d[1] = _mm_add_epi64(d[1], c0);
  d[4] = _mm_add_epi64(d[4], c3);
  const __m128i c1 = _mm_srli_epi64(d[1], 26), c4 = _mm_srli_epi64(d[4], 26);
  d[1] = _mm_and_si128(d[1], mask);
  d[4] = _mm_and_si128(d[4], mask);
  d[2] = _mm_add_epi64(d[2], c1);
  d[0] = _mm_add_epi64(d[0], _mm_add_epi64(c4, _mm_slli_epi64(c4, 2)));
  const __m128i c2 = _mm_srli_epi64(d[2], 26);
  c0 = _mm_srli_epi64(d[0], 26);
  d[2] = _mm_and_si128(d[2], mask);
  d[0] = _mm_and_si128(d[0], mask);
  d[3] = _mm_add_epi64(d[3], c2);
  d[1] = _mm_add_epi64(d[1], c0);
  c3 = _mm_srli_epi64(d[3], 26);
  d[3] = _mm_and_si128(d[3], mask);
  d[4] = _mm_add_epi64(d[4], c3);
}

// The factor of x_j in limb i of x * p: R(i - j), or S(i - j + 5) = 5 R(i - j + 5) where the
// product wraps past 2^130.
[[gnu::always_inline]] inline __m128i power_for(const poly1305_power* p, int i, int j) {
  const poly1305_vec& v = i >= j ? p->R[i - j] : p->S[i - j + 4];
  return _mm_load_si128(reinterpret_cast<const __m128i*>(v.b));
}

[[gnu::always_inline]] inline void load_h(poly1305_state_internal* st, __m128i h[5]) {
  #pragma GCC unroll 5
  for (int i = 0; i < 5; i++) h[i] = load(st->H[i]);
}
[[gnu::always_inline]] inline void store_h(poly1305_state_internal* st, const __m128i h[5]) {
  #pragma GCC unroll 5
  for (int i = 0; i < 5; i++) store(st->H[i], h[i]);
}

// Starts the vector mode from 32 message bytes: r^2 and r^4, and the two blocks as the lanes.
void poly1305_first_block(poly1305_state_internal* st, const uint8_t* m) {
  uint64_t r[3], s[2];
  load_r(st, r);
  load_s(st, s);
  uint64_t r2[3] = {r[0], r[1], r[2]};
  mul_scalar(r2, r);
  uint64_t r4[3] = {r2[0], r2[1], r2[2]};
  mul_scalar(r4, r2);
  uint32_t l[5];
  to_26(r2, l);
  store_power(st->P[1], l, -1);
  to_26(r4, l);
  store_power(st->P[0], l, -1);
  store_r_s(st, r, s);
  __m128i h[5];
  blocks_to_vec(m, m + 16, h);
  store_h(st, h);
  st->started = 1;
}

// d += x * power, one product at a time. The barrier on d keeps each sum in the order written, so
// a product is added as soon as it is formed instead of all fifty being formed first and held on
// the stack; the table's address is hidden from the optimiser for each output limb, so its limbs
// are memory operands of the multiplies instead of eighteen values held across the loop (more
// than the sixteen registers).
[[gnu::always_inline]] inline void mul_acc_mem(__m128i d[5], const __m128i x[5], const poly1305_power& power) {
  #pragma GCC unroll 5
  for (int i = 0; i < 5; i++) {
    const poly1305_power* p = &power;
    __asm__ volatile("" : "+r"(p));
    #pragma GCC unroll 5
    for (int j = 0; j < 5; j++) {
      d[i] = _mm_add_epi64(d[i], _mm_mul_epu32(x[j], power_for(p, i, j)));
      __asm__("" : "+x"(d[i]));
    }
  }
}

// 64-byte steps: lane 0 <- lane 0 * r^4 + m0 * r^2 + m2, lane 1 likewise with m1 and m3. The
// products of the message blocks do not depend on the accumulator, so they run ahead of the
// loop-carried chain through h.
void poly1305_blocks(poly1305_state_internal* st, const uint8_t* m, size_t len) {
  __m128i h[5];
  load_h(st, h);
  for (; len >= 64; m += 64, len -= 64) {
    __m128i d[5], m01[5];
    blocks_to_vec(m + 32, m + 48, d);
    blocks_to_vec(m, m + 16, m01);
    mul_acc_mem(d, m01, st->P[1]);
    mul_acc_mem(d, h, st->P[0]);
    carry(d);
    #pragma GCC unroll 5
    for (int i = 0; i < 5; i++) h[i] = d[i];
  }
  store_h(st, h);
}

// The finish's vector part: lane 0 times r^2 plus lane 1 times r, as 44/44/42 limbs in HH.
void poly1305_combine(poly1305_state_internal* st, const uint64_t r[3]) {
  __m128i h[5];
  if (st->leftover >= 32) {
    __m128i d[5], m01[5];
    blocks_to_vec(st->buffer, st->buffer + 16, m01);
    load_h(st, h);
    #pragma GCC unroll 5
    for (int i = 0; i < 5; i++) d[i] = m01[i];
    mul_acc(d, h, st->P[1]);
    carry(d);
    store_h(st, d);
    std::memmove(st->buffer, st->buffer + 32, st->leftover - 32);
    st->leftover -= 32;
  }
  uint32_t l[5];
  to_26(r, l);
  store_power(st->P[1], l, 1);
  load_h(st, h);
  __m128i d[5] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                  _mm_setzero_si128(), _mm_setzero_si128()};
  mul_acc(d, h, st->P[1]);
  #pragma GCC unroll 5
  for (int i = 0; i < 5; i++) d[i] = _mm_add_epi64(d[i], _mm_unpackhi_epi64(d[i], d[i]));
  carry(d);
  uint64_t v[5];
  #pragma GCC unroll 5
  for (int i = 0; i < 5; i++) v[i] = uint64_t(_mm_cvtsi128_si64(d[i]));
  uint64_t t = v[0] + (v[1] << 26);
  uint64_t* hh = u64(st->H[0]);
  hh[0] = t & kMask44;
  t = (t >> 44) + (v[2] << 8) + (v[3] << 34);
  hh[1] = t & kMask44;
  t = (t >> 44) + (v[4] << 16);
  hh[2] = t & kMask42;
  hh[0] += (t >> 42) * 5;
  hh[1] += hh[0] >> 44;
  hh[0] &= kMask44;
}

}  // namespace

poly1305_state_internal* poly1305_aligned_state(poly1305_state* state) {
  const auto p = reinterpret_cast<std::uintptr_t>(*state);
  return reinterpret_cast<poly1305_state_internal*>((p + 63) & ~std::uintptr_t{63});
}

void CRYPTO_poly1305_init(poly1305_state* state, const uint8_t key[32]) {
  poly1305_state_internal* st = poly1305_aligned_state(state);
  const uint64_t t0 = load_le64(key), t1 = load_le64(key + 8);
  // The RFC 8439 clamp on 44/44/42-bit limbs.
  const uint64_t r[3] = {t0 & 0xffc0fffffff, ((t0 >> 44) | (t1 << 20)) & 0xfffffc0ffff,
                         (t1 >> 24) & 0x00ffffffc0f};
  const uint64_t s[2] = {load_le64(key + 16), load_le64(key + 24)};
  store_r_s(st, r, s);
  std::memset(st->H, 0, sizeof st->H);
  st->started = 0;
  st->leftover = 0;
}

void CRYPTO_poly1305_update(poly1305_state* state, const uint8_t* in, size_t in_len) {
  if (in_len == 0) return;
  poly1305_state_internal* st = poly1305_aligned_state(state);
  if (!st->started) {
    if (st->leftover == 0 && in_len > 32) {
      poly1305_first_block(st, in);
      in += 32;
      in_len -= 32;
    } else {
      const size_t want = 32 - st->leftover < in_len ? 32 - st->leftover : in_len;
      std::memcpy(st->buffer + st->leftover, in, want);
      st->leftover += want;
      in += want;
      in_len -= want;
      // Exactly 32 bytes stay pending until more arrive or the finish.
      if (st->leftover < 32 || in_len == 0) return;
      poly1305_first_block(st, st->buffer);
      st->leftover = 0;
    }
  }
  if (st->leftover != 0) {
    const size_t want = 64 - st->leftover < in_len ? 64 - st->leftover : in_len;
    std::memcpy(st->buffer + st->leftover, in, want);
    st->leftover += want;
    in += want;
    in_len -= want;
    if (st->leftover < 64) return;
    poly1305_blocks(st, st->buffer, 64);
    st->leftover = 0;
  }
  const size_t whole = in_len & ~size_t{63};
  if (whole != 0) {
    poly1305_blocks(st, in, whole);
    in += whole;
    in_len -= whole;
  }
  if (in_len != 0) {
    std::memcpy(st->buffer, in, in_len);
    st->leftover = in_len;
  }
}

void CRYPTO_poly1305_finish(poly1305_state* state, uint8_t mac[16]) {
  poly1305_state_internal* st = poly1305_aligned_state(state);
  uint64_t r[3], s[2];
  load_r(st, r);
  load_s(st, s);
  if (st->started) poly1305_combine(st, r);
  uint64_t* hh = u64(st->H[0]);
  uint64_t h[3] = {hh[0], hh[1], hh[2]};
  // The scalar tail over what the buffer still holds.
  uint8_t* m = st->buffer;
  size_t left = st->leftover;
  for (; left >= 16; m += 16, left -= 16) {
    const uint64_t t0 = load_le64(m), t1 = load_le64(m + 8);
    h[0] += t0 & kMask44;
    h[1] += ((t0 >> 44) | (t1 << 20)) & kMask44;
    h[2] += ((t1 >> 24) & kMask42) | (uint64_t{1} << 40);
    mul_scalar(h, r);
  }
  if (left != 0) {
    m[left] = 1;
    std::memset(m + left + 1, 0, 16 - left - 1);
    const uint64_t t0 = load_le64(m), t1 = load_le64(m + 8);
    h[0] += t0 & kMask44;
    h[1] += ((t0 >> 44) | (t1 << 20)) & kMask44;
    h[2] += (t1 >> 24) & kMask42;
    mul_scalar(h, r);
  }
  // Full carry (twice round the limbs), then h - p selected with masks when not negative.
  uint64_t c;
  for (int pass = 0; pass < 2; pass++) {
    c = h[1] >> 44;
    h[1] &= kMask44;
    h[2] += c;
    c = h[2] >> 42;
    h[2] &= kMask42;
    h[0] += c * 5;
    c = h[0] >> 44;
    h[0] &= kMask44;
    h[1] += c;
  }
  uint64_t g0 = h[0] + 5;
  c = g0 >> 44;
  g0 &= kMask44;
  uint64_t g1 = h[1] + c;
  c = g1 >> 44;
  g1 &= kMask44;
  const uint64_t g2 = h[2] + c - (uint64_t{1} << 42);
  const uint64_t keep_g = (g2 >> 63) - 1;  // all ones when g is not negative
  h[0] = (h[0] & ~keep_g) | (g0 & keep_g);
  h[1] = (h[1] & ~keep_g) | (g1 & keep_g);
  h[2] = (h[2] & ~keep_g) | (g2 & keep_g);
  // tag = (h + s) mod 2^128.
  const uint64_t lo = h[0] | (h[1] << 44);
  const uint64_t hi = (h[1] >> 20) | (h[2] << 24);
  const u128_t t = (u128_t{hi} << 64 | lo) + (u128_t{s[1]} << 64 | s[0]);
  const uint64_t t0 = uint64_t(t), t1 = uint64_t(t >> 64);
  std::memcpy(mac, &t0, 8);
  std::memcpy(mac + 8, &t1, 8);
}

TESSIL_END_NAMESPACE
