// The binary extended Euclidean inversion modulo an odd 256-bit number, variable time, for
// public values only (the ECDSA s of a verification). Compiled for AVX: its caller takes it only
// when the processor has AVX.
#include <algorithm>
#include <cstdint>

#include <immintrin.h>

#include "tessil/crypto/core/ec/p256_kernels.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

using u128 = unsigned __int128;
using ull = unsigned long long;
#define TESSIL_BEEU_ATTR [[gnu::always_inline]] __attribute__((target("avx"))) static inline

// The most trailing zero bits a pass takes off.
constexpr unsigned kMaxShift = 27;

TESSIL_BEEU_ATTR uint64_t lo(u128 v) { return static_cast<uint64_t>(v); }
TESSIL_BEEU_ATTR uint64_t hi(u128 v) { return static_cast<uint64_t>(v >> 64); }

// The low word of (high·2^64 + low) >> count, for count 1 ... 63 (one double shift).
TESSIL_BEEU_ATTR uint64_t shift_down(uint64_t low, uint64_t high, unsigned count) {
  __asm__("shrdq %%cl, %[high], %[low]" : [low] "+r"(low) : [high] "r"(high), "c"(count) : "cc");
  return low;
}

// The four words of B or A, and the five of X or Y (below 2^259, so they never carry out).
struct U4 {
  uint64_t w0, w1, w2, w3;
};
struct U5 {
  uint64_t w0, w1, w2, w3, w4;
};

// Takes up to 27 trailing zero bits off u (not zero); for each, x becomes (x + n)/2 when x is
// odd, else x/2, so that x·a keeps its relation to u modulo n. Those count steps add to x the
// multiple m·n (m below 2^count) that makes it divisible by 2^count and divide once: m is the
// one such value, -x·n^-1 mod 2^count, so x gets the same words in one pass.
TESSIL_BEEU_ATTR void halve(U4& u, U5& x, const U4& n, uint64_t n_inv) {
  const unsigned count =
      u.w0 == 0 ? kMaxShift : std::min<unsigned>(__builtin_ctzll(u.w0), kMaxShift);
  if (count == 0) return;
  const uint64_t m = (0 - x.w0 * n_inv) & ((uint64_t{1} << count) - 1);
  u128 s = static_cast<u128>(m) * n.w0 + x.w0;
  const uint64_t t0 = lo(s);
  s = static_cast<u128>(m) * n.w1 + x.w1 + hi(s);
  const uint64_t t1 = lo(s);
  s = static_cast<u128>(m) * n.w2 + x.w2 + hi(s);
  const uint64_t t2 = lo(s);
  s = static_cast<u128>(m) * n.w3 + x.w3 + hi(s);
  const uint64_t t3 = lo(s);
  const uint64_t t4 = x.w4 + hi(s);
  x.w0 = shift_down(t0, t1, count);
  x.w1 = shift_down(t1, t2, count);
  x.w2 = shift_down(t2, t3, count);
  x.w3 = shift_down(t3, t4, count);
  x.w4 = t4 >> count;
  u.w0 = shift_down(u.w0, u.w1, count);
  u.w1 = shift_down(u.w1, u.w2, count);
  u.w2 = shift_down(u.w2, u.w3, count);
  u.w3 >>= count;
}

// a - b over four words; the borrow out.
TESSIL_BEEU_ATTR unsigned char sub4(U4& d, const U4& a, const U4& b) {
  ull d0, d1, d2, d3;
  unsigned char c = _subborrow_u64(0, a.w0, b.w0, &d0);
  c = _subborrow_u64(c, a.w1, b.w1, &d1);
  c = _subborrow_u64(c, a.w2, b.w2, &d2);
  c = _subborrow_u64(c, a.w3, b.w3, &d3);
  d = {d0, d1, d2, d3};
  return c;
}

// x += y over five words (no carry out: both stay below 2^259).
TESSIL_BEEU_ATTR void add5(U5& x, const U5& y) {
  ull s0, s1, s2, s3, s4;
  unsigned char c = _addcarry_u64(0, x.w0, y.w0, &s0);
  c = _addcarry_u64(c, x.w1, y.w1, &s1);
  c = _addcarry_u64(c, x.w2, y.w2, &s2);
  c = _addcarry_u64(c, x.w3, y.w3, &s3);
  _addcarry_u64(c, x.w4, y.w4, &s4);
  x = {s0, s1, s2, s3, s4};
}

}  // namespace

__attribute__((target("avx"))) int beeu_mod_inverse_vartime(uint64_t out[4], const uint64_t a[4],
                                                            const uint64_t n_words[4]) {
  const U4 n = {n_words[0], n_words[1], n_words[2], n_words[3]};
  U4 B = {a[0], a[1], a[2], a[3]};
  U4 A = n;
  U5 X = {1, 0, 0, 0, 0};
  U5 Y = {0, 0, 0, 0, 0};
  // n^-1 mod 2^64 by Newton's iteration from n itself (right to 3 bits, n being odd).
  uint64_t n_inv = n.w0;
  for (int i = 0; i < 5; i++) n_inv *= 2 - n.w0 * n_inv;
  // X·a = B and -Y·a = A modulo n throughout; A is never zero.
  while ((B.w0 | B.w1 | B.w2 | B.w3) != 0) {
    halve(B, X, n, n_inv);
    halve(A, Y, n, n_inv);
    // B >= A: B = B - A and X = X + Y; else A = A - B and Y = Y + X.
    U4 d;
    if (sub4(d, B, A) == 0) {
      B = d;
      add5(X, Y);
    } else {
      sub4(A, A, B);
      add5(Y, X);
    }
  }
  if (A.w0 != 1 || A.w1 != 0 || A.w2 != 0 || A.w3 != 0) {
    return 0;
  }
  // Y mod n by subtraction while it does not borrow, then out = n - Y.
  for (;;) {
    U4 t;
    const unsigned char borrow = sub4(t, U4{Y.w0, Y.w1, Y.w2, Y.w3}, n);
    if (Y.w4 < borrow) break;
    Y = {t.w0, t.w1, t.w2, t.w3, Y.w4 - borrow};
  }
  U4 r;
  sub4(r, n, U4{Y.w0, Y.w1, Y.w2, Y.w3});
  out[0] = r.w0;
  out[1] = r.w1;
  out[2] = r.w2;
  out[3] = r.w3;
  return 1;
}

TESSIL_END_NAMESPACE
