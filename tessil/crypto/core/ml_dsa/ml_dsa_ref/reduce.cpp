#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/reduce.hpp"

TESSIL_BEGIN_NAMESPACE

int32_t ml_dsa_fqmul(int32_t a, int32_t b) {
  const int64_t p = static_cast<int64_t>(a) * b;
  // The low word times q^-1, modulo 2^32, read as a signed value.
  const auto t = static_cast<int32_t>(static_cast<uint32_t>(p) * static_cast<uint32_t>(ML_DSA_QINV));
  // p - t * q has a zero low word, so the shift is exact.
  return static_cast<int32_t>((p - static_cast<int64_t>(t) * ML_DSA_Q) >> 32);
}

int32_t ml_dsa_reduce32(int32_t a) {
  // The addition in unsigned arithmetic: no overflow whatever a is.
  const auto t = static_cast<int32_t>(static_cast<uint32_t>(a) + (uint32_t{1} << 22)) >> 23;
  return static_cast<int32_t>(static_cast<uint32_t>(a) -
                              static_cast<uint32_t>(t) * static_cast<uint32_t>(ML_DSA_Q));
}

int32_t ml_dsa_caddq(int32_t a) {
  const auto mask = static_cast<int32_t>(value_barrier_u32(static_cast<uint32_t>(a >> 31)));
  return a + (mask & ML_DSA_Q);
}

TESSIL_END_NAMESPACE
