// The binary extended Euclidean inversion modulo an odd 256-bit number, variable time, for
// public values only (the ECDSA s of a verification). Compiled for AVX: its caller takes it only
// when the processor has AVX.
#include "tessil/crypto/core/ec/p256_kernels.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

using u128 = unsigned __int128;
#define TESSIL_BEEU_ATTR __attribute__((target("avx")))

template <int N>
TESSIL_BEEU_ATTR bool is_zero(const uint64_t (&v)[N]) {
  uint64_t any = 0;
  for (int i = 0; i < N; i++) any |= v[i];
  return any == 0;
}

// a += b over N words (the carry out of the top word is dropped: values stay below 2^320).
template <int N, int M>
TESSIL_BEEU_ATTR void add_to(uint64_t (&a)[N], const uint64_t (&b)[M]) {
  u128 acc = 0;
  for (int i = 0; i < N; i++) {
    acc += static_cast<u128>(a[i]) + (i < M ? b[i] : 0);
    a[i] = static_cast<uint64_t>(acc);
    acc >>= 64;
  }
}

// a -= b over N words; the borrow out.
template <int N>
TESSIL_BEEU_ATTR uint64_t sub_from(uint64_t (&a)[N], const uint64_t (&b)[N]) {
  uint64_t borrow = 0;
  for (int i = 0; i < N; i++) {
    const u128 v = static_cast<u128>(a[i]) - b[i] - borrow;
    a[i] = static_cast<uint64_t>(v);
    borrow = static_cast<uint64_t>(v >> 127);
  }
  return borrow;
}

template <int N>
TESSIL_BEEU_ATTR void shift_right(uint64_t (&a)[N], unsigned s) {
  if (s == 0) return;
  for (int i = 0; i < N - 1; i++) a[i] = (a[i] >> s) | (a[i + 1] << (64 - s));
  a[N - 1] >>= s;
}

// Removes up to 27 trailing zero bits of u; for each, x becomes (x + n)/2 when x is odd, else
// x/2, so that x·a keeps its relation to u modulo n.
TESSIL_BEEU_ATTR void halve(uint64_t (&u)[4], uint64_t (&x)[5], const uint64_t (&n5)[5]) {
  unsigned count = 0;
  while (count < 27 && ((u[count / 64] >> (count % 64)) & 1) == 0) count++;
  for (unsigned i = 0; i < count; i++) {
    if (x[0] & 1) add_to(x, n5);
    shift_right(x, 1);
  }
  shift_right(u, count);
}

}  // namespace

TESSIL_BEEU_ATTR int beeu_mod_inverse_vartime(uint64_t out[4], const uint64_t a[4],
                                              const uint64_t n[4]) {
  uint64_t B[4] = {a[0], a[1], a[2], a[3]};
  uint64_t A[4] = {n[0], n[1], n[2], n[3]};
  uint64_t X[5] = {1, 0, 0, 0, 0};
  uint64_t Y[5] = {0, 0, 0, 0, 0};
  const uint64_t n5[5] = {n[0], n[1], n[2], n[3], 0};
  // X·a = B and -Y·a = A modulo n throughout.
  while (!is_zero(B)) {
    halve(B, X, n5);
    halve(A, Y, n5);
    uint64_t diff[4] = {B[0], B[1], B[2], B[3]};
    if (sub_from(diff, A) == 0) {  // B >= A
      for (int i = 0; i < 4; i++) B[i] = diff[i];
      add_to(X, Y);
    } else {
      sub_from(A, B);
      add_to(Y, X);
    }
  }
  if (A[0] != 1 || A[1] != 0 || A[2] != 0 || A[3] != 0) {
    return 0;
  }
  // Y mod n by subtraction while it does not borrow, then out = n - Y.
  for (;;) {
    uint64_t t[5] = {Y[0], Y[1], Y[2], Y[3], Y[4]};
    if (sub_from(t, n5) != 0) break;
    for (int i = 0; i < 5; i++) Y[i] = t[i];
  }
  uint64_t r[4] = {n[0], n[1], n[2], n[3]};
  const uint64_t y4[4] = {Y[0], Y[1], Y[2], Y[3]};
  sub_from(r, y4);
  for (int i = 0; i < 4; i++) out[i] = r[i];
  return 1;
}

TESSIL_END_NAMESPACE
