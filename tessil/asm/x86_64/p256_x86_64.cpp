// The P-256 kernels, base forms (the ordinary 64-bit multiply) and the public entries, which
// take the MULX/ADX forms of p256_x86_64_adx.cpp when the processor has BMI2 and ADX.
#define TESSIL_P256K_ATTR
#include "tessil/asm/x86_64/p256_kernels_impl.hpp"
#include "tessil/crypto/core/cpucap/cpucap.hpp"
#include "tessil/crypto/core/ec/p256_kernels.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

using p256k::u128;

// res = a·b·2^-256 mod m (a, b < m): four word-serial passes, each a row a·b[i] into the
// five-word running value and one reduction step with the digit t[0]·n0, then the final
// conditional subtraction.
TESSIL_P256K_INLINE void mont_mul(uint64_t res[4], const uint64_t a[4], const uint64_t b[4],
                                  const uint64_t m[4], uint64_t n0) {
  uint64_t t[5] = {0, 0, 0, 0, 0};
  _Pragma("GCC unroll 4") for (int i = 0; i < 4; i++) {
    u128 acc = 0;
    _Pragma("GCC unroll 4") for (int j = 0; j < 4; j++) {
      acc += static_cast<u128>(a[j]) * b[i] + t[j];
      t[j] = static_cast<uint64_t>(acc);
      acc >>= 64;
    }
    acc += t[4];
    t[4] = static_cast<uint64_t>(acc);
    uint64_t top = static_cast<uint64_t>(acc >> 64);
    const uint64_t q = t[0] * n0;
    acc = static_cast<u128>(q) * m[0] + t[0];
    acc >>= 64;
    _Pragma("GCC unroll 3") for (int j = 1; j < 4; j++) {
      acc += static_cast<u128>(q) * m[j] + t[j];
      t[j - 1] = static_cast<uint64_t>(acc);
      acc >>= 64;
    }
    acc += t[4];
    t[3] = static_cast<uint64_t>(acc);
    t[4] = static_cast<uint64_t>(acc >> 64) + top;
  }
  p256k::final_sub(res, t, t[4], m);
}

}  // namespace

void __ecp_nistz256_mul_montq(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]) {
  mont_mul(res, a, b, p256k::kP, p256k::kPN0);
}
void __ecp_nistz256_sqr_montq(uint64_t res[4], const uint64_t a[4]) {
  mont_mul(res, a, a, p256k::kP, p256k::kPN0);
}
void ecp_nistz256_ord_mul_montq(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]) {
  mont_mul(res, a, b, p256k::kN, p256k::kNN0);
}
void ecp_nistz256_ord_sqr_montq(uint64_t res[4], const uint64_t a[4], uint64_t rep) {
  TESSIL_CHECK(rep != 0);
  uint64_t t[4] = {a[0], a[1], a[2], a[3]};
  for (uint64_t i = 0; i < rep; i++) mont_mul(t, t, t, p256k::kN, p256k::kNN0);
  for (int i = 0; i < 4; i++) res[i] = t[i];
}

void __ecp_nistz256_add_toq(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]) {
  p256k::add_mod(res, a, b);
}
void __ecp_nistz256_sub_fromq(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]) {
  p256k::sub_mod(res, a, b);
}
void __ecp_nistz256_subq(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]) {
  p256k::sub_mod(res, b, a);
}
void __ecp_nistz256_mul_by_2q(uint64_t res[4], const uint64_t a[4]) { p256k::add_mod(res, a, a); }

void ecp_nistz256_neg(uint64_t res[4], const uint64_t a[4]) {
  const uint64_t zero[4] = {0, 0, 0, 0};
  // 0 - a, then p added when it borrowed (a non-zero): 0 stays 0.
  p256k::sub_mod(res, zero, a);
}

namespace {
bool use_x() { return CRYPTO_is_BMI2_capable() && CRYPTO_is_ADX_capable(); }
}  // namespace

void ecp_nistz256_mul_mont(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]) {
  if (use_x()) {
    __ecp_nistz256_mul_montx(res, a, b);
  } else {
    __ecp_nistz256_mul_montq(res, a, b);
  }
}
void ecp_nistz256_sqr_mont(uint64_t res[4], const uint64_t a[4]) {
  if (use_x()) {
    __ecp_nistz256_sqr_montx(res, a);
  } else {
    __ecp_nistz256_sqr_montq(res, a);
  }
}
void ecp_nistz256_ord_mul_mont(uint64_t res[4], const uint64_t a[4], const uint64_t b[4]) {
  if (use_x()) {
    ecp_nistz256_ord_mul_montx(res, a, b);
  } else {
    ecp_nistz256_ord_mul_montq(res, a, b);
  }
}
void ecp_nistz256_ord_sqr_mont(uint64_t res[4], const uint64_t a[4], uint64_t rep) {
  if (use_x()) {
    ecp_nistz256_ord_sqr_montx(res, a, rep);
  } else {
    ecp_nistz256_ord_sqr_montq(res, a, rep);
  }
}

TESSIL_END_NAMESPACE
