#pragma once
// The P-521 product and square in the MULX form (BMI2 and ADX): MULX for the partial products,
// two carry chains in flight (one forming a row, one adding it into the running sum). Every
// function carries target("bmi2,adx") and internal linkage; only a unit that calls them when
// the processor has both extensions includes this header. The fold of the 17-limb result is the
// form-independent one of p521_steps.hpp.

#include <immintrin.h>

#include <cstdint>

#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p521/p521_steps.hpp"

#define TESSIL_P521_ADX [[gnu::always_inline, maybe_unused]] static inline __attribute__((target("bmi2,adx")))

TESSIL_BEGIN_NAMESPACE
namespace {
namespace p521_adx {

using ull = unsigned long long;

// r[0..N] = x[0..N-1]·y: N MULX products, their halves joined by one carry chain.
template <int N>
TESSIL_P521_ADX void row(ull r[N + 1], const uint64_t* x, uint64_t y) {
  ull high = 0;
  unsigned char c = 0;
  TESSIL_P521_UNROLL
  for (int j = 0; j < N; j++) {
    ull h;
    const ull l = _mulx_u64(x[j], y, &h);
    c = _addcarryx_u64(c, l, high, &r[j]);
    high = h;
  }
  r[N] = high + c;  // the top half is at most 2^64 - 2
}

// acc[0..N] += r[0..N], the carry into acc[N + 1].
template <int N>
TESSIL_P521_ADX void add_row(ull* acc, const ull r[N + 1]) {
  unsigned char c = 0;
  TESSIL_P521_UNROLL
  for (int j = 0; j <= N; j++) c = _addcarryx_u64(c, acc[j], r[j], &acc[j]);
  acc[N + 1] += c;
}

// The 17-limb product: eight rows of the low limbs (limb i of the result final after row i),
// then the rows of x_8 and y_8 from limb 8 and x_8·y_8 at limb 16.
TESSIL_P521_ADX void product_17(uint64_t P[17], const uint64_t x[9], const uint64_t y[9]) {
  ull acc[18] = {};
  ull r[9];
  TESSIL_P521_UNROLL
  for (int i = 0; i < 8; i++) {
    row<8>(r, x, y[i]);
    add_row<8>(acc + i, r);
  }
  row<8>(r, y, x[8]);
  add_row<8>(acc + 8, r);
  row<8>(r, x, y[8]);
  add_row<8>(acc + 8, r);
  acc[16] += x[8] * y[8];
  TESSIL_P521_UNROLL
  for (int i = 0; i < 17; i++) P[i] = acc[i];
}

// The 17-limb square: the 28 cross products of the low eight limbs (a row per limb), doubled
// while the eight squares join, then 2·x_8 times the low limbs from limb 8 and x_8^2 at limb 16.
TESSIL_P521_ADX void square_17(uint64_t P[17], const uint64_t x[9]) {
  ull acc[18] = {};
  ull r[9];
  row<7>(r, x + 1, x[0]);
  add_row<7>(acc + 1, r);
  row<6>(r, x + 2, x[1]);
  add_row<6>(acc + 3, r);
  row<5>(r, x + 3, x[2]);
  add_row<5>(acc + 5, r);
  row<4>(r, x + 4, x[3]);
  add_row<4>(acc + 7, r);
  row<3>(r, x + 5, x[4]);
  add_row<3>(acc + 9, r);
  row<2>(r, x + 6, x[5]);
  add_row<2>(acc + 11, r);
  row<1>(r, x + 7, x[6]);
  add_row<1>(acc + 13, r);
  // Double the 16 limbs, adding the squares x_i^2 at limb 2i on the other chain.
  unsigned char c = 0, d = 0;
  ull top = 0;
  TESSIL_P521_UNROLL
  for (int i = 0; i < 8; i++) {
    ull sq_hi;
    const ull sq_lo = _mulx_u64(x[i], x[i], &sq_hi);
    c = _addcarryx_u64(c, acc[2 * i], acc[2 * i], &acc[2 * i]);
    c = _addcarryx_u64(c, acc[2 * i + 1], acc[2 * i + 1], &acc[2 * i + 1]);
    d = _addcarryx_u64(d, acc[2 * i], sq_lo, &acc[2 * i]);
    d = _addcarryx_u64(d, acc[2 * i + 1], sq_hi, &acc[2 * i + 1]);
  }
  top = static_cast<ull>(c) + d;  // zero: the square of eight limbs fits sixteen
  acc[16] += top;
  row<8>(r, x, 2 * x[8]);
  add_row<8>(acc + 8, r);
  acc[16] += x[8] * x[8];
  TESSIL_P521_UNROLL
  for (int i = 0; i < 17; i++) P[i] = acc[i];
}

TESSIL_P521_ADX void mul(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) {
  uint64_t P[17];
  product_17(P, x, y);
  p521::reduce_17(z, P);
}

TESSIL_P521_ADX void sqr(uint64_t z[9], const uint64_t x[9]) {
  uint64_t P[17];
  square_17(P, x);
  p521::reduce_17(z, P);
}

}  // namespace p521_adx
}  // namespace
TESSIL_END_NAMESPACE
