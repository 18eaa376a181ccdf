#pragma once
// What the two forms of the P-256 kernels share: the moduli, the Montgomery constants, the final
// conditional subtraction of the products, and the sum and difference modulo p with their one
// constant-time correction, on base instructions (carry chains and conditional moves, no
// branch). The including unit defines TESSIL_P256K_ATTR (its target attribute) first.

#include <immintrin.h>

#include <cstdint>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {
namespace p256k {

using u128 = unsigned __int128;
using ull = unsigned long long;

#define TESSIL_P256K_INLINE [[gnu::always_inline, maybe_unused]] TESSIL_P256K_ATTR static inline

inline constexpr uint64_t kP[4] = {0xffffffffffffffff, 0x00000000ffffffff, 0x0000000000000000,
                                   0xffffffff00000001};
inline constexpr uint64_t kN[4] = {0xf3b9cac2fc632551, 0xbce6faada7179e84, 0xffffffffffffffff,
                                   0xffffffff00000000};
inline constexpr uint64_t kNN0 = 0xccd1c8aaee00bc4f;  // -n^-1 mod 2^64

template <typename T>
TESSIL_P256K_INLINE const uint64_t (&words4(const T* p))[4] {
  return *reinterpret_cast<const uint64_t(*)[4]>(p);
}

// res = t - m when t + top·2^256 >= m, else t (for t + top·2^256 < 2m): the subtraction over
// the four words and the top word, the borrow choosing t back by conditional moves.
TESSIL_P256K_INLINE void final_sub(uint64_t res[4], const uint64_t t[4], uint64_t top,
                                   const uint64_t m[4]) {
  uint64_t d0, d1, d2, d3;
  __asm__(
      "movq %[t0], %[d0]\n\t"
      "movq %[t1], %[d1]\n\t"
      "movq %[t2], %[d2]\n\t"
      "movq %[t3], %[d3]\n\t"
      "subq 0(%[m]), %[d0]\n\t"
      "sbbq 8(%[m]), %[d1]\n\t"
      "sbbq 16(%[m]), %[d2]\n\t"
      "sbbq 24(%[m]), %[d3]\n\t"
      "sbbq $0, %[top]\n\t"
      "cmovcq %[t0], %[d0]\n\t"
      "cmovcq %[t1], %[d1]\n\t"
      "cmovcq %[t2], %[d2]\n\t"
      "cmovcq %[t3], %[d3]\n\t"
      : [d0] "=&r"(d0), [d1] "=&r"(d1), [d2] "=&r"(d2), [d3] "=&r"(d3), [top] "+r"(top)
      : [t0] "r"(t[0]), [t1] "r"(t[1]), [t2] "r"(t[2]), [t3] "r"(t[3]), [m] "r"(m),
        "m"(words4(m))
      : "cc");
  res[0] = d0, res[1] = d1, res[2] = d2, res[3] = d3;
}

// a + b mod p: the sum over four words and a carry word, then p subtracted unless that borrows.
TESSIL_P256K_INLINE void add_mod(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]) {
  uint64_t s0, s1, s2, s3, top;
  __asm__(
      "xorl %k[top], %k[top]\n\t"
      "movq 0(%[a]), %[s0]\n\t"
      "addq 0(%[b]), %[s0]\n\t"
      "movq 8(%[a]), %[s1]\n\t"
      "adcq 8(%[b]), %[s1]\n\t"
      "movq 16(%[a]), %[s2]\n\t"
      "adcq 16(%[b]), %[s2]\n\t"
      "movq 24(%[a]), %[s3]\n\t"
      "adcq 24(%[b]), %[s3]\n\t"
      "adcq $0, %[top]\n\t"
      : [s0] "=&r"(s0), [s1] "=&r"(s1), [s2] "=&r"(s2), [s3] "=&r"(s3), [top] "=&r"(top)
      : [a] "r"(a), [b] "r"(b), "m"(words4(a)), "m"(words4(b))
      : "cc");
  const uint64_t s[4] = {s0, s1, s2, s3};
  final_sub(res, s, top, kP);
}

// Adds p's words under the all-ones or zero %[mask] (mask, mask >> 32, 0, mask & p3) to
// %[s0]..%[s3]; %[m1], %[m3] are scratch and %[p3] is p's top word in memory.
#define TESSIL_P256K_ADD_MASKED_P \
  "movq %[mask], %[m1]\n\t"      \
  "shrq $32, %[m1]\n\t"          \
  "movq %[mask], %[m3]\n\t"      \
  "andq %[p3], %[m3]\n\t"        \
  "addq %[mask], %[s0]\n\t"      \
  "adcq %[m1], %[s1]\n\t"        \
  "adcq $0, %[s2]\n\t"           \
  "adcq %[m3], %[s3]\n\t"

// a - b mod p: the difference, p added back (masked by the borrow) when it borrowed.
TESSIL_P256K_INLINE void sub_mod(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]) {
  uint64_t s0, s1, s2, s3, mask, m1, m3;
  __asm__(
      "movq 0(%[a]), %[s0]\n\t"
      "subq 0(%[b]), %[s0]\n\t"
      "movq 8(%[a]), %[s1]\n\t"
      "sbbq 8(%[b]), %[s1]\n\t"
      "movq 16(%[a]), %[s2]\n\t"
      "sbbq 16(%[b]), %[s2]\n\t"
      "movq 24(%[a]), %[s3]\n\t"
      "sbbq 24(%[b]), %[s3]\n\t"
      // mask = all ones after a borrow.
      "sbbq %[mask], %[mask]\n\t"
      TESSIL_P256K_ADD_MASKED_P
      : [s0] "=&r"(s0), [s1] "=&r"(s1), [s2] "=&r"(s2), [s3] "=&r"(s3), [mask] "=&r"(mask),
        [m1] "=&r"(m1), [m3] "=&r"(m3)
      : [a] "r"(a), [b] "r"(b), [p3] "m"(kP[3]), "m"(words4(a)), "m"(words4(b))
      : "cc");
  res[0] = s0, res[1] = s1, res[2] = s2, res[3] = s3;
}

}  // namespace p256k
}  // namespace
TESSIL_END_NAMESPACE
