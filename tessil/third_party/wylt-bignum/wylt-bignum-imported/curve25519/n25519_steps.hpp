#pragma once
// The reduction steps modulo the Ed25519 group order n_25519 = 2^252 + tail, where the tail
// n_25519 - 2^252 = 0x14def9dea2f79cd65812631a5cf5d3ed has 125 bits (two limbs). Every step rests
// on 2^252 = -tail (mod n_25519) and keeps a 4-limb window in [0, n_25519) between steps.
//
// Internal linkage, like the field steps: each unit gets its own copy for its form. The steps
// use only the widening multiply, add and subtract with carry, and masks; no step branches on,
// or addresses memory by, a limb value.

#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {
namespace n25519 {

#define TESSIL_N25519_INLINE [[gnu::always_inline, maybe_unused]] static inline

using u128 = unsigned __int128;

// n_25519 - 2^252, the order's tail, least significant limb first.
inline constexpr uint64_t kOrderTail0 = 0x5812631a5cf5d3ed;
inline constexpr uint64_t kOrderTail1 = 0x14def9dea2f79cd6;
// 2^252 as the top limb of n_25519.
inline constexpr uint64_t kOrderTop = uint64_t{1} << 60;
inline constexpr uint64_t kLow60 = kOrderTop - 1;

// w -= m·tail over 256 bits (m below 2^64, so m·tail below 2^189: three limbs); returns the
// borrow out of the top limb as a mask (all ones when the difference went negative).
TESSIL_N25519_INLINE uint64_t sub_tail_multiple(uint64_t w[4], uint64_t m) {
  const u128 a = static_cast<u128>(m) * kOrderTail0;
  const u128 b = static_cast<u128>(m) * kOrderTail1;
  const u128 mid = static_cast<u128>(static_cast<uint64_t>(a >> 64)) + static_cast<uint64_t>(b);
  const uint64_t q0 = static_cast<uint64_t>(a);
  const uint64_t q1 = static_cast<uint64_t>(mid);
  const uint64_t q2 = static_cast<uint64_t>(b >> 64) + static_cast<uint64_t>(mid >> 64);
  u128 t = static_cast<u128>(w[0]) - q0;
  w[0] = static_cast<uint64_t>(t);
  t = static_cast<u128>(w[1]) - q1 - static_cast<uint64_t>(t >> 127);
  w[1] = static_cast<uint64_t>(t);
  t = static_cast<u128>(w[2]) - q2 - static_cast<uint64_t>(t >> 127);
  w[2] = static_cast<uint64_t>(t);
  t = static_cast<u128>(w[3]) - static_cast<uint64_t>(t >> 127);
  w[3] = static_cast<uint64_t>(t);
  return value_barrier_u64(0 - static_cast<uint64_t>(t >> 127));
}

// w += n_25519 AND mask, modulo 2^256.
TESSIL_N25519_INLINE void add_order_masked(uint64_t w[4], uint64_t mask) {
  u128 t = static_cast<u128>(w[0]) + (kOrderTail0 & mask);
  w[0] = static_cast<uint64_t>(t);
  t = static_cast<u128>(w[1]) + (kOrderTail1 & mask) + static_cast<uint64_t>(t >> 64);
  w[1] = static_cast<uint64_t>(t);
  t = static_cast<u128>(w[2]) + static_cast<uint64_t>(t >> 64);
  w[2] = static_cast<uint64_t>(t);
  w[3] = w[3] + (kOrderTop & mask) + static_cast<uint64_t>(t >> 64);
}

// The top-window step: any 4-limb w becomes w mod n_25519. With m = floor(w / 2^252) (at most
// 15), (w mod 2^252) - m·tail lies in (-2^129, 2^252); n_25519 is added back when it is negative.
TESSIL_N25519_INLINE void top_window(uint64_t w[4]) {
  const uint64_t m = w[3] >> 60;
  w[3] &= kLow60;
  add_order_masked(w, sub_tail_multiple(w, m));
}

// The shift-in step: for w in [0, n_25519) and the next lower limb t, w becomes
// (w·2^64 + t) mod n_25519. V = w·2^64 + t has H = floor(V / 2^252) at most 2^64, reaching it
// only when w is at least 2^252 (then bit 316 of V, b, is set); the quotient estimate is
// m = (H mod 2^64) - b. V - m·n_25519 keeps bits 0 to 251 of V, b·2^252 above them, less m·tail;
// it lies in (-2^64·tail, 2^252) for b = 0 and in [n_25519 - 2^64·tail, n_25519) for b = 1, so
// one masked addition of n_25519 finishes it.
TESSIL_N25519_INLINE void shift_in(uint64_t w[4], uint64_t t) {
  const uint64_t b = (w[3] >> 60) & 1;
  const uint64_t m = ((w[3] << 4) | (w[2] >> 60)) - b;
  uint64_t v[4] = {t, w[0], w[1], (w[2] & kLow60) | (b << 60)};
  add_order_masked(v, sub_tail_multiple(v, m));
  w[0] = v[0], w[1] = v[1], w[2] = v[2], w[3] = v[3];
}

// z = p mod n_25519 for an 8-limb p: the top window, then limbs 3, 2, 1, 0 shifted in.
TESSIL_N25519_INLINE void reduce_8(uint64_t z[4], const uint64_t p[8]) {
  uint64_t w[4] = {p[4], p[5], p[6], p[7]};
  top_window(w);
  shift_in(w, p[3]);
  shift_in(w, p[2]);
  shift_in(w, p[1]);
  shift_in(w, p[0]);
  z[0] = w[0], z[1] = w[1], z[2] = w[2], z[3] = w[3];
}

}  // namespace n25519
}  // namespace
TESSIL_END_NAMESPACE
