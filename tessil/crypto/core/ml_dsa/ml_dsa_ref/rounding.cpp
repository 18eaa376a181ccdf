#include "tessil/crypto/core/ml_dsa/ml_dsa_ref/rounding.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// All ones when v is negative, else zero, hidden from the optimiser.
int32_t negative_mask(int32_t v) {
  return static_cast<int32_t>(value_barrier_u32(static_cast<uint32_t>(v >> 31)));
}

}  // namespace

int32_t ml_dsa_power2round(int32_t* a0, int32_t a) {
  const int32_t a1 = (a + (1 << (ML_DSA_D - 1)) - 1) >> ML_DSA_D;
  *a0 = a - (a1 << ML_DSA_D);
  return a1;
}

int32_t ml_dsa_decompose(const ml_dsa_params* params, int32_t* a0, int32_t a) {
  ML_DSA_ASSERT_GAMMA2(params);
  int32_t a1 = (a + 127) >> 7;
  if (params->gamma2 == (ML_DSA_Q - 1) / 32) {
    a1 = ((a1 * 1025 + (1 << 21)) >> 22) & 15;
  } else {
    a1 = (a1 * 11275 + (1 << 23)) >> 24;
    // 44 is the top interval, which wraps to 0.
    a1 ^= negative_mask(43 - a1) & a1;
  }
  int32_t low = a - a1 * 2 * params->gamma2;
  low -= negative_mask((ML_DSA_Q - 1) / 2 - low) & ML_DSA_Q;
  *a0 = low;
  return a1;
}

int32_t ml_dsa_make_hint(const ml_dsa_params* params, int32_t a0, int32_t a1) {
  const int32_t g = params->gamma2;
  const uint32_t above = static_cast<uint32_t>(negative_mask(g - a0)) & 1;
  const uint32_t below = static_cast<uint32_t>(negative_mask(a0 + g)) & 1;
  // a0 == -gamma2: x is zero exactly then, and (x | -x) has its sign bit clear only for zero.
  const uint32_t x = static_cast<uint32_t>(a0 + g);
  const uint32_t at_edge = ((x | (0u - x)) >> 31) ^ 1;
  const auto h = static_cast<uint32_t>(a1);
  const uint32_t high_nonzero = (h | (0u - h)) >> 31;
  return static_cast<int32_t>(value_barrier_u32(above | below | (at_edge & high_nonzero)));
}

int32_t ml_dsa_use_hint(const ml_dsa_params* params, int32_t a, int32_t hint) {
  int32_t a0;
  const int32_t a1 = ml_dsa_decompose(params, &a0, a);
  if (hint == 0) {
    return a1;
  }
  if (params->gamma2 == (ML_DSA_Q - 1) / 32) {
    return a0 > 0 ? (a1 + 1) & 15 : (a1 - 1) & 15;
  }
  if (a0 > 0) {
    return a1 == 43 ? 0 : a1 + 1;
  }
  return a1 == 0 ? 43 : a1 - 1;
}

TESSIL_END_NAMESPACE
