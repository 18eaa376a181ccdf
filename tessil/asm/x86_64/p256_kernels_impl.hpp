#pragma once
// What the two forms of the P-256 kernels share: the moduli, the Montgomery constants, the sum
// and difference modulo p with their one constant-time correction, the final conditional
// subtraction. The including unit defines TESSIL_P256K_ATTR (its target attribute) first.

#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {
namespace p256k {

using u128 = unsigned __int128;

#define TESSIL_P256K_INLINE [[gnu::always_inline, maybe_unused]] TESSIL_P256K_ATTR static inline

inline constexpr uint64_t kP[4] = {0xffffffffffffffff, 0x00000000ffffffff, 0x0000000000000000,
                                   0xffffffff00000001};
inline constexpr uint64_t kN[4] = {0xf3b9cac2fc632551, 0xbce6faada7179e84, 0xffffffffffffffff,
                                   0xffffffff00000000};
inline constexpr uint64_t kPN0 = 1;                   // -p^-1 mod 2^64
inline constexpr uint64_t kNN0 = 0xccd1c8aaee00bc4f;  // -n^-1 mod 2^64

// res = t - m unless that borrows beyond the carry word `top` (t < 2m), chosen by masks.
TESSIL_P256K_INLINE void final_sub(uint64_t res[4], const uint64_t t[4], uint64_t top,
                                   const uint64_t m[4]) {
  uint64_t d[4];
  uint64_t borrow = 0;
  _Pragma("GCC unroll 4") for (int i = 0; i < 4; i++) {
    const u128 v = static_cast<u128>(t[i]) - m[i] - borrow;
    d[i] = static_cast<uint64_t>(v);
    borrow = static_cast<uint64_t>(v >> 127);
  }
  // Keep t when t - m borrowed past the top word.
  const uint64_t keep = value_barrier_u64(0 - (borrow & (1 ^ top)));
  _Pragma("GCC unroll 4") for (int i = 0; i < 4; i++) res[i] = (t[i] & keep) | (d[i] & ~keep);
}

// a + b mod p: the sum over four words and a carry word, then p subtracted unless that borrows.
TESSIL_P256K_INLINE void add_mod(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]) {
  uint64_t t[4];
  u128 acc = 0;
  _Pragma("GCC unroll 4") for (int i = 0; i < 4; i++) {
    acc += static_cast<u128>(a[i]) + b[i];
    t[i] = static_cast<uint64_t>(acc);
    acc >>= 64;
  }
  final_sub(res, t, static_cast<uint64_t>(acc), kP);
}

// a - b mod p: the difference, p added back when it borrowed.
TESSIL_P256K_INLINE void sub_mod(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]) {
  uint64_t t[4];
  uint64_t borrow = 0;
  _Pragma("GCC unroll 4") for (int i = 0; i < 4; i++) {
    const u128 v = static_cast<u128>(a[i]) - b[i] - borrow;
    t[i] = static_cast<uint64_t>(v);
    borrow = static_cast<uint64_t>(v >> 127);
  }
  const uint64_t mask = value_barrier_u64(0 - borrow);
  u128 acc = 0;
  _Pragma("GCC unroll 4") for (int i = 0; i < 4; i++) {
    acc += static_cast<u128>(t[i]) + (kP[i] & mask);
    res[i] = static_cast<uint64_t>(acc);
    acc >>= 64;
  }
}

}  // namespace p256k
}  // namespace
TESSIL_END_NAMESPACE
