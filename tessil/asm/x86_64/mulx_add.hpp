#pragma once
// The MULX kernels' common step: hi:lo = a·b + c + d with the flag-free multiply and the
// carry-only additions (never above 2^128 - 1). Internal linkage; for units compiled with
// target("bmi2,adx") functions.
#include <immintrin.h>

#include "tessil/crypto/internal.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {

[[gnu::always_inline, maybe_unused]] __attribute__((target("bmi2,adx"))) static inline unsigned long long
mulx_add2(unsigned long long a, unsigned long long b, unsigned long long c, unsigned long long d,
          unsigned long long* hi) {
  unsigned long long h;
  unsigned long long lo = _mulx_u64(a, b, &h);
  unsigned char cf = _addcarryx_u64(0, lo, c, &lo);
  h += cf;
  cf = _addcarryx_u64(0, lo, d, &lo);
  *hi = h + cf;
  return lo;
}

}  // namespace
TESSIL_END_NAMESPACE
