// The P-256 kernels, MULX/ADX forms: the field steps modulo p on MULX with the two carry chains
// (ADCX, ADOX) and the order products the same way, and the point kernels over them, giving the
// base forms' words. Called by the entries of p256_x86_64.cpp only when the processor has BMI2
// and ADX.
#include <immintrin.h>

#define TESSIL_P256K_ATTR __attribute__((target("bmi2,adx")))
#define TESSIL_P256K_STEPS p256_adx
#include "tessil/asm/x86_64/p256_kernels_impl.hpp"
#include "tessil/crypto/core/ec/p256_kernels.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p256/p256_steps_adx.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

using p256k::ull;

const uint64_t kZero = 0;

// One row of the order product: T (a0..a3, top a4) += x·y[j], the low halves of the products
// on the ADCX chain and the high halves on the ADOX chain; both chains' last carries go to a5.
#define TESSIL_P256K_ORD_ROW(off, a0, a1, a2, a3, a4, a5) \
  "movq " off "(%[y]), %%rdx\n\t"                        \
  "xorl %%eax, %%eax\n\t"                                \
  "mulxq 0(%[x]), %%rax, %[t]\n\t"                       \
  "adcxq %%rax, %[" a0 "]\n\t"                           \
  "adoxq %[t], %[" a1 "]\n\t"                            \
  "mulxq 8(%[x]), %%rax, %[t]\n\t"                       \
  "adcxq %%rax, %[" a1 "]\n\t"                           \
  "adoxq %[t], %[" a2 "]\n\t"                            \
  "mulxq 16(%[x]), %%rax, %[t]\n\t"                      \
  "adcxq %%rax, %[" a2 "]\n\t"                           \
  "adoxq %[t], %[" a3 "]\n\t"                            \
  "mulxq 24(%[x]), %%rax, %[t]\n\t"                      \
  "adcxq %%rax, %[" a3 "]\n\t"                           \
  "adoxq %[t], %[" a4 "]\n\t"                            \
  "movl $0, %k[" a5 "]\n\t"                              \
  "adcxq %[zero], %[" a4 "]\n\t"                         \
  "adoxq %[zero], %[" a5 "]\n\t"                         \
  "adcxq %[zero], %[" a5 "]\n\t"

// One reduction step modulo n: the digit m = a0·(-n^-1) mod 2^64, and m·n added to a0..a4 (a0
// becomes zero), the carries into a5. a1..a5 are then T / 2^64; a0 is free.
#define TESSIL_P256K_ORD_REDUCE(a0, a1, a2, a3, a4, a5) \
  "movq %[" a0 "], %%rdx\n\t"                          \
  "imulq %[k0], %%rdx\n\t"                             \
  "xorl %%eax, %%eax\n\t"                              \
  "mulxq %[n0], %%rax, %[t]\n\t"                       \
  "adcxq %%rax, %[" a0 "]\n\t"                         \
  "adoxq %[t], %[" a1 "]\n\t"                          \
  "mulxq %[n1], %%rax, %[t]\n\t"                       \
  "adcxq %%rax, %[" a1 "]\n\t"                         \
  "adoxq %[t], %[" a2 "]\n\t"                          \
  "mulxq %[n2], %%rax, %[t]\n\t"                       \
  "adcxq %%rax, %[" a2 "]\n\t"                         \
  "adoxq %[t], %[" a3 "]\n\t"                          \
  "mulxq %[n3], %%rax, %[t]\n\t"                       \
  "adcxq %%rax, %[" a3 "]\n\t"                         \
  "adoxq %[t], %[" a4 "]\n\t"                          \
  "adcxq %[zero], %[" a4 "]\n\t"                       \
  "adoxq %[zero], %[" a5 "]\n\t"                       \
  "adcxq %[zero], %[" a5 "]\n\t"

// res = x·y·2^-256 mod n: four rows, each followed by its reduction step, then the final
// conditional subtraction.
TESSIL_P256K_INLINE void ord_mul(uint64_t res[4], const uint64_t x[4], const uint64_t y[4]) {
  uint64_t q0, q1, q2, q3, q4, q5, tmp;
  __asm__(
      "xorl %k[q0], %k[q0]\n\t"
      "xorl %k[q1], %k[q1]\n\t"
      "xorl %k[q2], %k[q2]\n\t"
      "xorl %k[q3], %k[q3]\n\t"
      "xorl %k[q4], %k[q4]\n\t"
      TESSIL_P256K_ORD_ROW("0", "q0", "q1", "q2", "q3", "q4", "q5")
      TESSIL_P256K_ORD_REDUCE("q0", "q1", "q2", "q3", "q4", "q5")
      TESSIL_P256K_ORD_ROW("8", "q1", "q2", "q3", "q4", "q5", "q0")
      TESSIL_P256K_ORD_REDUCE("q1", "q2", "q3", "q4", "q5", "q0")
      TESSIL_P256K_ORD_ROW("16", "q2", "q3", "q4", "q5", "q0", "q1")
      TESSIL_P256K_ORD_REDUCE("q2", "q3", "q4", "q5", "q0", "q1")
      TESSIL_P256K_ORD_ROW("24", "q3", "q4", "q5", "q0", "q1", "q2")
      TESSIL_P256K_ORD_REDUCE("q3", "q4", "q5", "q0", "q1", "q2")
      : [q0] "=&r"(q0), [q1] "=&r"(q1), [q2] "=&r"(q2), [q3] "=&r"(q3), [q4] "=&r"(q4),
        [q5] "=&r"(q5), [t] "=&r"(tmp)
      : [x] "r"(x), [y] "r"(y), [zero] "m"(kZero), [k0] "m"(p256k::kNN0),
        [n0] "m"(p256k::kN[0]), [n1] "m"(p256k::kN[1]), [n2] "m"(p256k::kN[2]),
        [n3] "m"(p256k::kN[3]), "m"(*reinterpret_cast<const uint64_t(*)[4]>(x)),
        "m"(*reinterpret_cast<const uint64_t(*)[4]>(y))
      : "rax", "rdx", "cc");
  const uint64_t t[4] = {q4, q5, q0, q1};
  p256k::final_sub(res, t, q2, p256k::kN);
}

#undef TESSIL_P256K_ORD_ROW
#undef TESSIL_P256K_ORD_REDUCE

// One reduction step modulo n of the square's low half on the window w0..w3: m·n added (w0
// becomes zero), its top word and the last carries in w0, which is then the window's top: the
// window moves to w1, w2, w3, w0. The sum of a four-word window and m·n stays below 2^320.
#define TESSIL_P256K_ORD_SQR_REDUCE(w0, w1, w2, w3) \
  "movq %[" w0 "], %%rdx\n\t"                      \
  "imulq %[k0], %%rdx\n\t"                         \
  "xorl %%eax, %%eax\n\t"                          \
  "mulxq %[n0], %%rax, %[t]\n\t"                   \
  "adcxq %%rax, %[" w0 "]\n\t"                     \
  "adoxq %[t], %[" w1 "]\n\t"                      \
  "mulxq %[n1], %%rax, %[t]\n\t"                   \
  "adcxq %%rax, %[" w1 "]\n\t"                     \
  "adoxq %[t], %[" w2 "]\n\t"                      \
  "mulxq %[n2], %%rax, %[t]\n\t"                   \
  "adcxq %%rax, %[" w2 "]\n\t"                     \
  "adoxq %[t], %[" w3 "]\n\t"                      \
  "mulxq %[n3], %%rax, %[" w0 "]\n\t"              \
  "adcxq %%rax, %[" w3 "]\n\t"                     \
  "adoxq %[zero], %[" w0 "]\n\t"                   \
  "adcxq %[zero], %[" w0 "]\n\t"

// res = x^2·2^-256 mod n: the six cross products once, doubled, plus the four squares; four
// reduction steps on the low half, added to the high half; the final conditional subtraction.
TESSIL_P256K_INLINE void ord_sqr(uint64_t res[4], const uint64_t x[4]) {
  uint64_t c0, c1, c2, c3, c4, c5, c6, c7, tmp;
  __asm__(
      "xorl %k[c7], %k[c7]\n\t"
      // x0·(x1, x2, x3) in c1..c4.
      "movq 0(%[x]), %%rdx\n\t"
      "mulxq 8(%[x]), %[c1], %[c2]\n\t"
      "mulxq 16(%[x]), %%rax, %[c3]\n\t"
      "mulxq 24(%[x]), %[t], %[c4]\n\t"
      "addq %%rax, %[c2]\n\t"
      "adcq %[t], %[c3]\n\t"
      "adcq $0, %[c4]\n\t"
      // x1·(x2, x3) from c3 to c5.
      "movq 8(%[x]), %%rdx\n\t"
      "mulxq 16(%[x]), %%rax, %[t]\n\t"
      "mulxq 24(%[x]), %[c6], %[c5]\n\t"
      "addq %%rax, %[c3]\n\t"
      "adcq %[t], %[c4]\n\t"
      "adcq $0, %[c5]\n\t"
      "addq %[c6], %[c4]\n\t"
      "adcq $0, %[c5]\n\t"
      // x2·x3 from c5 to c6.
      "movq 16(%[x]), %%rdx\n\t"
      "mulxq 24(%[x]), %%rax, %[c6]\n\t"
      "addq %%rax, %[c5]\n\t"
      "adcq $0, %[c6]\n\t"
      // Doubled, c7 taking the bit shifted out.
      "addq %[c1], %[c1]\n\t"
      "adcq %[c2], %[c2]\n\t"
      "adcq %[c3], %[c3]\n\t"
      "adcq %[c4], %[c4]\n\t"
      "adcq %[c5], %[c5]\n\t"
      "adcq %[c6], %[c6]\n\t"
      "adcq %[c7], %[c7]\n\t"
      // Plus the squares on the diagonal (MULX leaves the flags alone).
      "movq 0(%[x]), %%rdx\n\t"
      "mulxq %%rdx, %[c0], %[t]\n\t"
      "addq %[t], %[c1]\n\t"
      "movq 8(%[x]), %%rdx\n\t"
      "mulxq %%rdx, %%rax, %[t]\n\t"
      "adcq %%rax, %[c2]\n\t"
      "adcq %[t], %[c3]\n\t"
      "movq 16(%[x]), %%rdx\n\t"
      "mulxq %%rdx, %%rax, %[t]\n\t"
      "adcq %%rax, %[c4]\n\t"
      "adcq %[t], %[c5]\n\t"
      "movq 24(%[x]), %%rdx\n\t"
      "mulxq %%rdx, %%rax, %[t]\n\t"
      "adcq %%rax, %[c6]\n\t"
      "adcq %[t], %[c7]\n\t"
      TESSIL_P256K_ORD_SQR_REDUCE("c0", "c1", "c2", "c3")
      TESSIL_P256K_ORD_SQR_REDUCE("c1", "c2", "c3", "c0")
      TESSIL_P256K_ORD_SQR_REDUCE("c2", "c3", "c0", "c1")
      TESSIL_P256K_ORD_SQR_REDUCE("c3", "c0", "c1", "c2")
      // The reduced low half (below n + 1) plus the high half; the carry is the top word.
      "addq %[c0], %[c4]\n\t"
      "adcq %[c1], %[c5]\n\t"
      "adcq %[c2], %[c6]\n\t"
      "adcq %[c3], %[c7]\n\t"
      "movl $0, %k[t]\n\t"
      "adcq $0, %[t]\n\t"
      : [c0] "=&r"(c0), [c1] "=&r"(c1), [c2] "=&r"(c2), [c3] "=&r"(c3), [c4] "=&r"(c4),
        [c5] "=&r"(c5), [c6] "=&r"(c6), [c7] "=&r"(c7), [t] "=&r"(tmp)
      : [x] "r"(x), [zero] "m"(kZero), [k0] "m"(p256k::kNN0), [n0] "m"(p256k::kN[0]),
        [n1] "m"(p256k::kN[1]), [n2] "m"(p256k::kN[2]), [n3] "m"(p256k::kN[3]),
        "m"(*reinterpret_cast<const uint64_t(*)[4]>(x))
      : "rax", "rdx", "cc");
  const uint64_t t[4] = {c4, c5, c6, c7};
  p256k::final_sub(res, t, tmp, p256k::kN);
}

#undef TESSIL_P256K_ORD_SQR_REDUCE

}  // namespace

TESSIL_END_NAMESPACE
#include "tessil/asm/x86_64/p256_point_impl.hpp"
TESSIL_BEGIN_NAMESPACE

TESSIL_P256K_ATTR void __ecp_nistz256_mul_montx(uint64_t res[4], const uint64_t a[4],
                                                const uint64_t b[4]) {
  p256k::fe_mul(res, a, b);
}
TESSIL_P256K_ATTR void __ecp_nistz256_sqr_montx(uint64_t res[4], const uint64_t a[4]) {
  p256k::fe_sqr(res, a);
}
TESSIL_P256K_ATTR void ecp_nistz256_ord_mul_montx(uint64_t res[4], const uint64_t a[4],
                                                  const uint64_t b[4]) {
  ord_mul(res, a, b);
}
TESSIL_P256K_ATTR void ecp_nistz256_ord_sqr_montx(uint64_t res[4], const uint64_t a[4],
                                                  uint64_t rep) {
  TESSIL_CHECK(rep != 0);
  uint64_t t[4] = {a[0], a[1], a[2], a[3]};
  for (uint64_t i = 0; i < rep; i++) ord_sqr(t, t);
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
