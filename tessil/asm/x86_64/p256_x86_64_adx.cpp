// The P-256 kernels, MULX/ADX forms: the same Montgomery passes with the flag-free multiply and
// the carry-only additions, and the point kernels over them, giving the base forms' words. Called by the entries of
// p256_x86_64.cpp only when the processor has BMI2 and ADX.
#include <immintrin.h>

#include "tessil/asm/x86_64/mulx_add.hpp"

#define TESSIL_P256K_ATTR __attribute__((target("bmi2,adx")))
#include "tessil/asm/x86_64/p256_kernels_impl.hpp"
#include "tessil/crypto/core/ec/p256_kernels.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

using ull = unsigned long long;

TESSIL_P256K_INLINE void mont_mul(uint64_t res[4], const uint64_t a[4], const uint64_t b[4],
                                  const uint64_t m[4], uint64_t n0) {
  ull t[5] = {0, 0, 0, 0, 0};
  _Pragma("GCC unroll 4") for (int i = 0; i < 4; i++) {
    ull carry = 0;
    _Pragma("GCC unroll 4") for (int j = 0; j < 4; j++) {
      t[j] = mulx_add2(a[j], b[i], t[j], carry, &carry);
    }
    unsigned char cf = _addcarryx_u64(0, t[4], carry, &t[4]);
    const ull top = cf;
    const ull q = t[0] * n0;
    ull lo_discard = mulx_add2(q, m[0], t[0], 0, &carry);
    (void)lo_discard;
    _Pragma("GCC unroll 3") for (int j = 1; j < 4; j++) {
      t[j - 1] = mulx_add2(q, m[j], t[j], carry, &carry);
    }
    cf = _addcarryx_u64(0, t[4], carry, &t[3]);
    t[4] = top + cf;
  }
  uint64_t r[4] = {t[0], t[1], t[2], t[3]};
  p256k::final_sub(res, r, t[4], m);
}

TESSIL_P256K_ATTR static inline void fe_mul(uint64_t res[4], const uint64_t a[4],
                                            const uint64_t b[4]) {
  mont_mul(res, a, b, p256k::kP, p256k::kPN0);
}
TESSIL_P256K_ATTR static inline void fe_sqr(uint64_t res[4], const uint64_t a[4]) {
  mont_mul(res, a, a, p256k::kP, p256k::kPN0);
}

}  // namespace

TESSIL_END_NAMESPACE
#include "tessil/asm/x86_64/p256_point_impl.hpp"
TESSIL_BEGIN_NAMESPACE

TESSIL_P256K_ATTR void __ecp_nistz256_mul_montx(uint64_t res[4], const uint64_t a[4],
                                                const uint64_t b[4]) {
  mont_mul(res, a, b, p256k::kP, p256k::kPN0);
}
TESSIL_P256K_ATTR void __ecp_nistz256_sqr_montx(uint64_t res[4], const uint64_t a[4]) {
  mont_mul(res, a, a, p256k::kP, p256k::kPN0);
}
TESSIL_P256K_ATTR void ecp_nistz256_ord_mul_montx(uint64_t res[4], const uint64_t a[4],
                                                  const uint64_t b[4]) {
  mont_mul(res, a, b, p256k::kN, p256k::kNN0);
}
TESSIL_P256K_ATTR void ecp_nistz256_ord_sqr_montx(uint64_t res[4], const uint64_t a[4],
                                                  uint64_t rep) {
  TESSIL_CHECK(rep != 0);
  uint64_t t[4] = {a[0], a[1], a[2], a[3]};
  for (uint64_t i = 0; i < rep; i++) mont_mul(t, t, t, p256k::kN, p256k::kNN0);
  for (int i = 0; i < 4; i++) res[i] = t[i];
}

TESSIL_P256K_ATTR void __ecp_nistz256_add_tox(uint64_t res[4], const uint64_t a[4],
                                              const uint64_t b[4]) {
  p256k::add_mod(res, a, b);
}
TESSIL_P256K_ATTR void __ecp_nistz256_sub_fromx(uint64_t res[4], const uint64_t a[4],
                                                const uint64_t b[4]) {
  p256k::sub_mod(res, a, b);
}
TESSIL_P256K_ATTR void __ecp_nistz256_subx(uint64_t res[4], const uint64_t a[4],
                                           const uint64_t b[4]) {
  p256k::sub_mod(res, b, a);
}
TESSIL_P256K_ATTR void __ecp_nistz256_mul_by_2x(uint64_t res[4], const uint64_t a[4]) {
  p256k::add_mod(res, a, a);
}

TESSIL_P256K_ATTR void ecp_nistz256_point_doublex(P256_POINT* r, const P256_POINT* a) {
  p256k::point_double(r, a);
}
TESSIL_P256K_ATTR void ecp_nistz256_point_addx(P256_POINT* r, const P256_POINT* a,
                                               const P256_POINT* b) {
  p256k::point_add(r, a, b);
}
TESSIL_P256K_ATTR void ecp_nistz256_point_add_affinex(P256_POINT* r, const P256_POINT* a,
                                                      const P256_POINT_AFFINE* b) {
  p256k::point_add_affine(r, a, b);
}

TESSIL_END_NAMESPACE
