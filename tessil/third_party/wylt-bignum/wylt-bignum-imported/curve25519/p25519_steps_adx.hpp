#pragma once
// The field steps modulo p_25519 in the MULX form: the products and squares run on MULX with the
// low and the high halves of each row of partial products added on two carry chains at once
// (ADCX through CF, ADOX through OF), and the fold by 38 the same way. Only units compiled for
// the MULX form include this header (every function carries the target attribute and has
// internal linkage, so no portable unit can be handed one of these copies). The steps without a
// multiplication are the portable ones: they are the same instructions in both forms.
//
// The results are bit for bit those of the portable steps in p25519_steps.hpp.

#include <cstdint>

#include "tessil/crypto/internal.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/curve25519/p25519_steps.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {
namespace p25519_adx {

#define TESSIL_P25519_ADX [[gnu::always_inline, maybe_unused]] __attribute__((target("bmi2,adx"))) static inline

using p25519_alt::final_subtract;
using p25519_alt::full_reduce;
using p25519_alt::neg;
using p25519_alt::scaleadd;
using p25519_alt::select_4;
using p25519_alt::weak_fold;
using p25519_alt::weakadd;
using p25519_alt::weakdbl;
using p25519_alt::weaksub;
using p25519_alt::wideadd;
using p25519_alt::widesub;

// One row j of the product by y[j] (in %rdx) after the first: lo(x[i]·y[j]) joins limb i + j on
// the CF chain, hi(x[i]·y[j]) limb i + j + 1 on the OF chain; the top product's high half starts
// limb j + 4, which then takes both chains' carries.
#define TESSIL_P25519_ROW(a, b, c, d, e)         \
  "xorl %%eax, %%eax\n\t"                        \
  "mulxq 0(%[x]), %%rax, %[t]\n\t"               \
  "adcxq %%rax, %[" a "]\n\t"                    \
  "adoxq %[t], %[" b "]\n\t"                     \
  "mulxq 8(%[x]), %%rax, %[t]\n\t"               \
  "adcxq %%rax, %[" b "]\n\t"                    \
  "adoxq %[t], %[" c "]\n\t"                     \
  "mulxq 16(%[x]), %%rax, %[t]\n\t"              \
  "adcxq %%rax, %[" c "]\n\t"                    \
  "adoxq %[t], %[" d "]\n\t"                     \
  "mulxq 24(%[x]), %%rax, %[" e "]\n\t"          \
  "adcxq %%rax, %[" d "]\n\t"                    \
  "adoxq %[zero], %[" e "]\n\t"                  \
  "adcxq %[zero], %[" e "]\n\t"

// The 4 × 4 product of x and y into p0..p7, one row per limb of y.
#define TESSIL_P25519_MUL_ROWS                   \
  "movq 0(%[y]), %%rdx\n\t"                      \
  "mulxq 0(%[x]), %[p0], %[p1]\n\t"              \
  "mulxq 8(%[x]), %%rax, %[p2]\n\t"              \
  "addq %%rax, %[p1]\n\t"                        \
  "mulxq 16(%[x]), %%rax, %[p3]\n\t"             \
  "adcq %%rax, %[p2]\n\t"                        \
  "mulxq 24(%[x]), %%rax, %[p4]\n\t"             \
  "adcq %%rax, %[p3]\n\t"                        \
  "adcq $0, %[p4]\n\t"                           \
  "movq 8(%[y]), %%rdx\n\t"                      \
  TESSIL_P25519_ROW("p1", "p2", "p3", "p4", "p5") \
  "movq 16(%[y]), %%rdx\n\t"                     \
  TESSIL_P25519_ROW("p2", "p3", "p4", "p5", "p6") \
  "movq 24(%[y]), %%rdx\n\t"                     \
  TESSIL_P25519_ROW("p3", "p4", "p5", "p6", "p7")

// The square of x into p0..p7: the six cross products, doubled in one pass on the CF chain while
// the four squares join on the OF chain.
#define TESSIL_P25519_SQR_ROWS                   \
  "movq 0(%[x]), %%rdx\n\t"                      \
  "mulxq 8(%[x]), %[p1], %[p2]\n\t"              \
  "mulxq 24(%[x]), %[p3], %[p4]\n\t"             \
  "movq 16(%[x]), %%rdx\n\t"                     \
  "mulxq 24(%[x]), %[p5], %[p6]\n\t"             \
  "xorl %%eax, %%eax\n\t"                        \
  "mulxq 0(%[x]), %%rax, %[t]\n\t"               \
  "adcxq %%rax, %[p2]\n\t"                       \
  "adoxq %[t], %[p3]\n\t"                        \
  "mulxq 8(%[x]), %%rax, %[t]\n\t"               \
  "adcxq %%rax, %[p3]\n\t"                       \
  "adoxq %[t], %[p4]\n\t"                        \
  "movq 24(%[x]), %%rdx\n\t"                     \
  "mulxq 8(%[x]), %%rax, %[t]\n\t"               \
  "adcxq %%rax, %[p4]\n\t"                       \
  "adoxq %[t], %[p5]\n\t"                        \
  "movl $0, %k[p7]\n\t"                          \
  "adcxq %[p7], %[p5]\n\t"                       \
  "adoxq %[p7], %[p6]\n\t"                       \
  "adcxq %[p7], %[p6]\n\t"                       \
  "xorl %%eax, %%eax\n\t"                        \
  "movq 0(%[x]), %%rdx\n\t"                      \
  "mulxq %%rdx, %[p0], %[t]\n\t"                 \
  "adcxq %[p1], %[p1]\n\t"                       \
  "adoxq %[t], %[p1]\n\t"                        \
  "movq 8(%[x]), %%rdx\n\t"                      \
  "mulxq %%rdx, %%rax, %[t]\n\t"                 \
  "adcxq %[p2], %[p2]\n\t"                       \
  "adoxq %%rax, %[p2]\n\t"                       \
  "adcxq %[p3], %[p3]\n\t"                       \
  "adoxq %[t], %[p3]\n\t"                        \
  "movq 16(%[x]), %%rdx\n\t"                     \
  "mulxq %%rdx, %%rax, %[t]\n\t"                 \
  "adcxq %[p4], %[p4]\n\t"                       \
  "adoxq %%rax, %[p4]\n\t"                       \
  "adcxq %[p5], %[p5]\n\t"                       \
  "adoxq %[t], %[p5]\n\t"                        \
  "movq 24(%[x]), %%rdx\n\t"                     \
  "mulxq %%rdx, %%rax, %[t]\n\t"                 \
  "adcxq %[p6], %[p6]\n\t"                       \
  "adoxq %%rax, %[p6]\n\t"                       \
  "adcxq %[p7], %[p7]\n\t"                       \
  "adoxq %[t], %[p7]\n\t"

// S = L + 38·H: p0..p3 plus 38 times p4..p7, the fifth limb (at most 38) left in p4.
#define TESSIL_P25519_FOLD38                     \
  "movl $38, %%edx\n\t"                          \
  "xorl %%eax, %%eax\n\t"                        \
  "mulxq %[p4], %%rax, %[t]\n\t"                 \
  "adcxq %%rax, %[p0]\n\t"                       \
  "adoxq %[t], %[p1]\n\t"                        \
  "mulxq %[p5], %%rax, %[t]\n\t"                 \
  "adcxq %%rax, %[p1]\n\t"                       \
  "adoxq %[t], %[p2]\n\t"                        \
  "mulxq %[p6], %%rax, %[t]\n\t"                 \
  "adcxq %%rax, %[p2]\n\t"                       \
  "adoxq %[t], %[p3]\n\t"                        \
  "mulxq %[p7], %%rax, %[p4]\n\t"                \
  "adcxq %%rax, %[p3]\n\t"                       \
  "adoxq %[zero], %[p4]\n\t"                     \
  "adcxq %[zero], %[p4]\n\t"

// The weak fold of p0..p4: m = floor(S / 2^255), bit 255 cleared, 19·m added.
#define TESSIL_P25519_WEAK_FOLD                  \
  "shldq $1, %[p3], %[p4]\n\t"                   \
  "btrq $63, %[p3]\n\t"                          \
  "imulq $19, %[p4], %[p4]\n\t"                  \
  "addq %[p4], %[p0]\n\t"                        \
  "adcq $0, %[p1]\n\t"                           \
  "adcq $0, %[p2]\n\t"                           \
  "adcq $0, %[p3]\n\t"

#define TESSIL_P25519_ASM_OUT                                                          \
  [p0] "=&r"(p0), [p1] "=&r"(p1), [p2] "=&r"(p2), [p3] "=&r"(p3), [p4] "=&r"(p4),      \
      [p5] "=&r"(p5), [p6] "=&r"(p6), [p7] "=&r"(p7), [t] "=&r"(t)
#define TESSIL_P25519_ARRAY(v) "m"(*reinterpret_cast<const uint64_t(*)[4]>(v))

// z = x·y, at most 2^255 + 1462.
TESSIL_P25519_ADX void weakmul(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]) {
  uint64_t p0, p1, p2, p3, p4, p5, p6, p7, t;
  const uint64_t zero = 0;
  __asm__(TESSIL_P25519_MUL_ROWS TESSIL_P25519_FOLD38 TESSIL_P25519_WEAK_FOLD
          : TESSIL_P25519_ASM_OUT
          : [x] "r"(x), [y] "r"(y), [zero] "m"(zero), TESSIL_P25519_ARRAY(x),
            TESSIL_P25519_ARRAY(y)
          : "rax", "rdx", "cc");
  z[0] = p0, z[1] = p1, z[2] = p2, z[3] = p3;
}

// z = x^2, at most 2^255 + 1462.
TESSIL_P25519_ADX void weaksqr(uint64_t z[4], const uint64_t x[4]) {
  uint64_t p0, p1, p2, p3, p4, p5, p6, p7, t;
  const uint64_t zero = 0;
  __asm__(TESSIL_P25519_SQR_ROWS TESSIL_P25519_FOLD38 TESSIL_P25519_WEAK_FOLD
          : TESSIL_P25519_ASM_OUT
          : [x] "r"(x), [zero] "m"(zero), TESSIL_P25519_ARRAY(x)
          : "rax", "rdx", "cc");
  z[0] = p0, z[1] = p1, z[2] = p2, z[3] = p3;
}

// z = x·y as a wide value (5 limbs, the fifth at most 38).
TESSIL_P25519_ADX void widemul(uint64_t z[5], const uint64_t x[4], const uint64_t y[4]) {
  uint64_t p0, p1, p2, p3, p4, p5, p6, p7, t;
  const uint64_t zero = 0;
  __asm__(TESSIL_P25519_MUL_ROWS TESSIL_P25519_FOLD38
          : TESSIL_P25519_ASM_OUT
          : [x] "r"(x), [y] "r"(y), [zero] "m"(zero), TESSIL_P25519_ARRAY(x),
            TESSIL_P25519_ARRAY(y)
          : "rax", "rdx", "cc");
  z[0] = p0, z[1] = p1, z[2] = p2, z[3] = p3, z[4] = p4;
}

// z = x·y mod p, fully reduced, as the Curve25519 and Edwards25519 routines do it in line: the
// folded product, then the one conditional correction of full_reduce.
TESSIL_P25519_ADX void mul_p25519_inline(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]) {
  uint64_t s[5];
  widemul(s, x, y);
  full_reduce(z, s);
}

// z = x·y mod p, fully reduced: the point decoder's own multiplication, whose quotient is
// estimated before the fold. With P3 the fourth limb of the product and h the high half of the
// top partial product (before the row's last carries join it), m = floor((P3 + 38·h) / 2^63);
// V = L + 38·H + 19·(m + 1) is formed modulo 2^256; W = L + 38·H - (m + 1)·p lies in [-p, p) and
// is negative exactly when bit 255 of V differs from the low bit of m + 1, when 19 is taken off
// V; clearing bit 255 then leaves W, or W + p.
TESSIL_P25519_ADX void mul_p25519(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]) {
  uint64_t p0, p1, p2, p3, p4, p5, p6, p7, t;
  uint64_t xp = reinterpret_cast<uintptr_t>(x), yp = reinterpret_cast<uintptr_t>(y);
  const uint64_t zero = 0;
  __asm__(
      // The product as in TESSIL_P25519_MUL_ROWS, with the last row written out to keep h.
      "movq 0(%[y]), %%rdx\n\t"
      "mulxq 0(%[x]), %[p0], %[p1]\n\t"
      "mulxq 8(%[x]), %%rax, %[p2]\n\t"
      "addq %%rax, %[p1]\n\t"
      "mulxq 16(%[x]), %%rax, %[p3]\n\t"
      "adcq %%rax, %[p2]\n\t"
      "mulxq 24(%[x]), %%rax, %[p4]\n\t"
      "adcq %%rax, %[p3]\n\t"
      "adcq $0, %[p4]\n\t"
      "movq 8(%[y]), %%rdx\n\t"
      TESSIL_P25519_ROW("p1", "p2", "p3", "p4", "p5")
      "movq 16(%[y]), %%rdx\n\t"
      TESSIL_P25519_ROW("p2", "p3", "p4", "p5", "p6")
      "movq 24(%[y]), %%rdx\n\t"
      "xorl %%eax, %%eax\n\t"
      "mulxq 0(%[x]), %%rax, %[t]\n\t"
      "adcxq %%rax, %[p3]\n\t"
      "adoxq %[t], %[p4]\n\t"
      "mulxq 8(%[x]), %%rax, %[t]\n\t"
      "adcxq %%rax, %[p4]\n\t"
      "adoxq %[t], %[p5]\n\t"
      "mulxq 16(%[x]), %%rax, %[t]\n\t"
      "adcxq %%rax, %[p5]\n\t"
      "adoxq %[t], %[p6]\n\t"
      "mulxq 24(%[x]), %%rax, %[p7]\n\t"
      "adcxq %%rax, %[p6]\n\t"
      "movq %[p7], %[x]\n\t"  // h; the pointers are not needed any more
      "adoxq %[zero], %[p7]\n\t"
      "adcxq %[zero], %[p7]\n\t"
      // y = m + 1 from P3 + 38·h.
      "movl $38, %%edx\n\t"
      "mulxq %[x], %%rax, %[y]\n\t"
      "addq %[p3], %%rax\n\t"
      "adcq $0, %[y]\n\t"
      "shldq $1, %%rax, %[y]\n\t"
      "addq $1, %[y]\n\t"
      // V = L + 38·H modulo 2^256 (the top limb's high word and every carry out dropped).
      "xorl %%eax, %%eax\n\t"
      "mulxq %[p4], %%rax, %[t]\n\t"
      "adcxq %%rax, %[p0]\n\t"
      "adoxq %[t], %[p1]\n\t"
      "mulxq %[p5], %%rax, %[t]\n\t"
      "adcxq %%rax, %[p1]\n\t"
      "adoxq %[t], %[p2]\n\t"
      "mulxq %[p6], %%rax, %[t]\n\t"
      "adcxq %%rax, %[p2]\n\t"
      "adoxq %[t], %[p3]\n\t"
      "mulxq %[p7], %%rax, %[t]\n\t"
      "adcxq %%rax, %[p3]\n\t"
      // V += 19·(m + 1).
      "imulq $19, %[y], %%rax\n\t"
      "addq %%rax, %[p0]\n\t"
      "adcq $0, %[p1]\n\t"
      "adcq $0, %[p2]\n\t"
      "adcq $0, %[p3]\n\t"
      // W < 0 when bit 255 of V differs from the low bit of m + 1: then take 19 off.
      "movq %[p3], %%rax\n\t"
      "shrq $63, %%rax\n\t"
      "xorq %[y], %%rax\n\t"
      "andl $1, %%eax\n\t"
      "imulq $19, %%rax, %%rax\n\t"
      "subq %%rax, %[p0]\n\t"
      "sbbq $0, %[p1]\n\t"
      "sbbq $0, %[p2]\n\t"
      "sbbq $0, %[p3]\n\t"
      "btrq $63, %[p3]\n\t"
      : TESSIL_P25519_ASM_OUT, [x] "+r"(xp), [y] "+r"(yp)
      : [zero] "m"(zero), TESSIL_P25519_ARRAY(x), TESSIL_P25519_ARRAY(y)
      : "rax", "rdx", "cc");
  z[0] = p0, z[1] = p1, z[2] = p2, z[3] = p3;
}

// z = x^(2^n) mod p, fully reduced, for n at least 1 (a count fixed by the caller).
TESSIL_P25519_ADX void nsqr_p25519(uint64_t z[4], uint64_t n, const uint64_t x[4]) {
  uint64_t r[4] = {x[0], x[1], x[2], x[3]};
  do {
    weaksqr(r, r);
  } while (--n != 0);
  final_subtract(z, r);
}

// p = x·y + c in 8 limbs, for the arithmetic modulo the group order (no reduction): the rows of
// partial products start from c in the low four limbs. x·y + c is below 2^512, so nothing leaves
// the top limb.
TESSIL_P25519_ADX void muladd_4_8(uint64_t p[8], const uint64_t x[4], const uint64_t y[4],
                                  const uint64_t c[4]) {
  uint64_t p0 = c[0], p1 = c[1], p2 = c[2], p3 = c[3], p4, p5, p6, p7, t;
  const uint64_t zero = 0;
  __asm__("movq 0(%[y]), %%rdx\n\t" TESSIL_P25519_ROW("p0", "p1", "p2", "p3", "p4")
          "movq 8(%[y]), %%rdx\n\t" TESSIL_P25519_ROW("p1", "p2", "p3", "p4", "p5")
          "movq 16(%[y]), %%rdx\n\t" TESSIL_P25519_ROW("p2", "p3", "p4", "p5", "p6")
          "movq 24(%[y]), %%rdx\n\t" TESSIL_P25519_ROW("p3", "p4", "p5", "p6", "p7")
          : [p0] "+&r"(p0), [p1] "+&r"(p1), [p2] "+&r"(p2), [p3] "+&r"(p3), [p4] "=&r"(p4),
            [p5] "=&r"(p5), [p6] "=&r"(p6), [p7] "=&r"(p7), [t] "=&r"(t)
          : [x] "r"(x), [y] "r"(y), [zero] "m"(zero), TESSIL_P25519_ARRAY(x),
            TESSIL_P25519_ARRAY(y)
          : "rax", "rdx", "cc");
  p[0] = p0, p[1] = p1, p[2] = p2, p[3] = p3, p[4] = p4, p[5] = p5, p[6] = p6, p[7] = p7;
}

#undef TESSIL_P25519_ROW
#undef TESSIL_P25519_MUL_ROWS
#undef TESSIL_P25519_SQR_ROWS
#undef TESSIL_P25519_FOLD38
#undef TESSIL_P25519_WEAK_FOLD
#undef TESSIL_P25519_ASM_OUT
#undef TESSIL_P25519_ARRAY

}  // namespace p25519_adx
}  // namespace
TESSIL_END_NAMESPACE
