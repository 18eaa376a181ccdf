#pragma once
// The field steps modulo p_384 in the MULX form: the Montgomery product runs on MULX with the low
// and the high halves of each row of partial products added on two carry chains at once (ADCX
// through CF, ADOX through OF), each row followed by its reduction step. Only units compiled for
// the MULX form include this header (every function carries the target attribute and has
// internal linkage). The steps without a general multiplication, and the final corrections, are
// the portable ones: they are the same instructions in both forms.
//
// The results are bit for bit those of the portable steps in p384_steps.hpp: both forms compute
// the same T = (x·y + m·p) / 2^384 (m below 2^384 is fixed by the exact division) and apply the
// same correction to it.

#include <cstdint>

#include "tessil/crypto/internal.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p384/p384_steps.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {
namespace p384_adx {

#define TESSIL_P384_ADX [[gnu::always_inline, maybe_unused]] __attribute__((target("bmi2,adx"))) static inline

using p384_alt::add;
using p384_alt::add_carry_only;
using p384_alt::almost_correct;
using p384_alt::cmsub_12_9;
using p384_alt::cmsub_3_8;
using p384_alt::cmsub_4_1;
using p384_alt::kRR;
using p384_alt::neg;
using p384_alt::nonzero;
using p384_alt::add_6;
using p384_alt::load_6;
using p384_alt::mask_of;
using p384_alt::sub;
using p384_alt::store_6;
using p384_alt::sub_6;

// The low two limbs of c, the multipliers of the reduction step.
alignas(16) inline constexpr uint64_t kRedC[2] = {0xffffffff00000001, 0x00000000ffffffff};

// One row: T (limbs a0..a5, top a6) += x·y[j], lo(x[i]·y[j]) joining limb i on the CF chain and
// hi(x[i]·y[j]) limb i + 1 on the OF chain; both chains' last carries go to a7 (zeroed by moves,
// which leave the flags alone, and used as the zero it adds).
#define TESSIL_P384_ROW(off, a0, a1, a2, a3, a4, a5, a6, a7) \
  "movq " off "(%[y]), %%rdx\n\t"                           \
  "xorl %%eax, %%eax\n\t"                                   \
  "mulxq 0(%[x]), %%rax, %[t]\n\t"                          \
  "adcxq %%rax, %[" a0 "]\n\t"                              \
  "adoxq %[t], %[" a1 "]\n\t"                               \
  "mulxq 8(%[x]), %%rax, %[t]\n\t"                          \
  "adcxq %%rax, %[" a1 "]\n\t"                              \
  "adoxq %[t], %[" a2 "]\n\t"                               \
  "mulxq 16(%[x]), %%rax, %[t]\n\t"                         \
  "adcxq %%rax, %[" a2 "]\n\t"                              \
  "adoxq %[t], %[" a3 "]\n\t"                               \
  "mulxq 24(%[x]), %%rax, %[t]\n\t"                         \
  "adcxq %%rax, %[" a3 "]\n\t"                              \
  "adoxq %[t], %[" a4 "]\n\t"                               \
  "mulxq 32(%[x]), %%rax, %[t]\n\t"                         \
  "adcxq %%rax, %[" a4 "]\n\t"                              \
  "adoxq %[t], %[" a5 "]\n\t"                               \
  "mulxq 40(%[x]), %%rax, %[t]\n\t"                         \
  "adcxq %%rax, %[" a5 "]\n\t"                              \
  "adoxq %[t], %[" a6 "]\n\t"                               \
  "movl $0, %k[" a7 "]\n\t"                                 \
  "adcxq %[" a7 "], %[" a6 "]\n\t"                          \
  "adoxq %[" a7 "], %[" a7 "]\n\t"                          \
  "movl $0, %%eax\n\t"                                      \
  "adcxq %%rax, %[" a7 "]\n\t"

// The reduction step after a row: w = a0·(2^32 + 1); w·c has the limbs a0, hi(w·c0) + lo(w·c1),
// hi(w·c1) + w and a carry. Its limbs 1 to 3 are subtracted from a1..a3, the borrow runs through
// a5, w less the borrow joins a6 and its carry a7. a1..a6 and the top a7 are then T / 2^64; a0
// is free.
#define TESSIL_P384_REDUCE(a0, a1, a2, a3, a4, a5, a6, a7) \
  "movq %[" a0 "], %%rdx\n\t"                             \
  "shlq $32, %%rdx\n\t"                                   \
  "addq %[" a0 "], %%rdx\n\t"                             \
  "mulxq %[c0], %%rax, %[t]\n\t"                          \
  "mulxq %[c1], %%rax, %[" a0 "]\n\t"                     \
  "addq %%rax, %[t]\n\t"                                  \
  "adcq %%rdx, %[" a0 "]\n\t"                             \
  "movl $0, %%eax\n\t"                                    \
  "adcl $0, %%eax\n\t"                                    \
  "subq %[t], %[" a1 "]\n\t"                              \
  "sbbq %[" a0 "], %[" a2 "]\n\t"                         \
  "sbbq %%rax, %[" a3 "]\n\t"                             \
  "sbbq $0, %[" a4 "]\n\t"                                \
  "sbbq $0, %[" a5 "]\n\t"                                \
  "sbbq $0, %%rdx\n\t"                                    \
  "addq %%rdx, %[" a6 "]\n\t"                             \
  "adcq $0, %[" a7 "]\n\t"

// T = (x·y + m·p) / 2^384 in t[0..5] and its top word t[6] (below 2^384 + p for any x, y).
TESSIL_P384_ADX void montmul_t(uint64_t t[7], const uint64_t x[6], const uint64_t y[6]) {
  uint64_t q0, q1, q2, q3, q4, q5, q6, q7, tmp;
  __asm__(
      "xorl %k[q0], %k[q0]\n\t"
      "xorl %k[q1], %k[q1]\n\t"
      "xorl %k[q2], %k[q2]\n\t"
      "xorl %k[q3], %k[q3]\n\t"
      "xorl %k[q4], %k[q4]\n\t"
      "xorl %k[q5], %k[q5]\n\t"
      "xorl %k[q6], %k[q6]\n\t"
      TESSIL_P384_ROW("0", "q0", "q1", "q2", "q3", "q4", "q5", "q6", "q7")
      TESSIL_P384_REDUCE("q0", "q1", "q2", "q3", "q4", "q5", "q6", "q7")
      TESSIL_P384_ROW("8", "q1", "q2", "q3", "q4", "q5", "q6", "q7", "q0")
      TESSIL_P384_REDUCE("q1", "q2", "q3", "q4", "q5", "q6", "q7", "q0")
      TESSIL_P384_ROW("16", "q2", "q3", "q4", "q5", "q6", "q7", "q0", "q1")
      TESSIL_P384_REDUCE("q2", "q3", "q4", "q5", "q6", "q7", "q0", "q1")
      TESSIL_P384_ROW("24", "q3", "q4", "q5", "q6", "q7", "q0", "q1", "q2")
      TESSIL_P384_REDUCE("q3", "q4", "q5", "q6", "q7", "q0", "q1", "q2")
      TESSIL_P384_ROW("32", "q4", "q5", "q6", "q7", "q0", "q1", "q2", "q3")
      TESSIL_P384_REDUCE("q4", "q5", "q6", "q7", "q0", "q1", "q2", "q3")
      TESSIL_P384_ROW("40", "q5", "q6", "q7", "q0", "q1", "q2", "q3", "q4")
      TESSIL_P384_REDUCE("q5", "q6", "q7", "q0", "q1", "q2", "q3", "q4")
      : [q0] "=&r"(q0), [q1] "=&r"(q1), [q2] "=&r"(q2), [q3] "=&r"(q3), [q4] "=&r"(q4),
        [q5] "=&r"(q5), [q6] "=&r"(q6), [q7] "=&r"(q7), [t] "=&r"(tmp)
      : [x] "r"(x), [y] "r"(y), [c0] "m"(kRedC[0]), [c1] "m"(kRedC[1]),
        "m"(*reinterpret_cast<const uint64_t(*)[6]>(x)),
        "m"(*reinterpret_cast<const uint64_t(*)[6]>(y))
      : "rax", "rdx", "cc");
  t[0] = q6, t[1] = q7, t[2] = q0, t[3] = q1, t[4] = q2, t[5] = q3, t[6] = q4;
}

// A reduction step of the square's low half alone: w from a0 as above, w·c's limbs 1 to 3 taken
// from a1..a3 with the borrow through a5, and w less the borrow becomes the new top limb (in
// a0's register). a1..a5, a0 are then the six limbs of the value divided by 2^64.
#define TESSIL_P384_REDUCE6(a0, a1, a2, a3, a4, a5) \
  "movq %[" a0 "], %%rdx\n\t"                      \
  "shlq $32, %%rdx\n\t"                            \
  "addq %[" a0 "], %%rdx\n\t"                      \
  "mulxq %[c0], %%rax, %[r7]\n\t"                  \
  "mulxq %[c1], %%rax, %[" a0 "]\n\t"              \
  "addq %%rax, %[r7]\n\t"                          \
  "adcq %%rdx, %[" a0 "]\n\t"                      \
  "movl $0, %%eax\n\t"                             \
  "adcl $0, %%eax\n\t"                             \
  "subq %[r7], %[" a1 "]\n\t"                      \
  "sbbq %[" a0 "], %[" a2 "]\n\t"                  \
  "sbbq %%rax, %[" a3 "]\n\t"                      \
  "sbbq $0, %[" a4 "]\n\t"                         \
  "sbbq $0, %[" a5 "]\n\t"                         \
  "sbbq $0, %%rdx\n\t"                             \
  "movq %%rdx, %[" a0 "]\n\t"

// T for the square, the same T as montmul_t(x, x) with 21 products instead of 36: the 15 cross
// products x_i·x_j (i < j) row by row on two carry chains, their sum doubled on the CF chain
// while the squares x_i^2 join on the OF chain; limbs 6 to 11 (and limb 0, for want of a
// register) go to `hi`. Then six reduction steps on limbs 0 to 5 alone, and limbs 6 to 11 added
// with the carry as the top word t[6].
TESSIL_P384_ADX void montsqr_t(uint64_t t[7], const uint64_t x[6]) {
  uint64_t r1, r2, r3, r4, r5, r6, r7, r8, r9, r10;
  uint64_t hi[7];
  __asm__(
      // Row 0: x0·x1 .. x0·x5 at limbs 1 to 6.
      "movq 0(%[x]), %%rdx\n\t"
      "mulxq 8(%[x]), %[r1], %[r2]\n\t"
      "mulxq 16(%[x]), %%rax, %[r3]\n\t"
      "addq %%rax, %[r2]\n\t"
      "mulxq 24(%[x]), %%rax, %[r4]\n\t"
      "adcq %%rax, %[r3]\n\t"
      "mulxq 32(%[x]), %%rax, %[r5]\n\t"
      "adcq %%rax, %[r4]\n\t"
      "mulxq 40(%[x]), %%rax, %[r6]\n\t"
      "adcq %%rax, %[r5]\n\t"
      "adcq $0, %[r6]\n\t"
      // Row 1: x1·x2 .. x1·x5 at limbs 3 to 7.
      "movq 8(%[x]), %%rdx\n\t"
      "xorl %%eax, %%eax\n\t"
      "mulxq 16(%[x]), %%rax, %[r7]\n\t"
      "adcxq %%rax, %[r3]\n\t"
      "adoxq %[r7], %[r4]\n\t"
      "mulxq 24(%[x]), %%rax, %[r7]\n\t"
      "adcxq %%rax, %[r4]\n\t"
      "adoxq %[r7], %[r5]\n\t"
      "mulxq 32(%[x]), %%rax, %[r7]\n\t"
      "adcxq %%rax, %[r5]\n\t"
      "adoxq %[r7], %[r6]\n\t"
      "mulxq 40(%[x]), %%rax, %[r7]\n\t"
      "adcxq %%rax, %[r6]\n\t"
      "movl $0, %k[r8]\n\t"
      "adoxq %[r8], %[r7]\n\t"
      "adcxq %[r8], %[r7]\n\t"
      // Row 2: x2·x3 .. x2·x5 at limbs 5 to 8.
      "movq 16(%[x]), %%rdx\n\t"
      "xorl %%eax, %%eax\n\t"
      "mulxq 24(%[x]), %%rax, %[r8]\n\t"
      "adcxq %%rax, %[r5]\n\t"
      "adoxq %[r8], %[r6]\n\t"
      "mulxq 32(%[x]), %%rax, %[r8]\n\t"
      "adcxq %%rax, %[r6]\n\t"
      "adoxq %[r8], %[r7]\n\t"
      "mulxq 40(%[x]), %%rax, %[r8]\n\t"
      "adcxq %%rax, %[r7]\n\t"
      "movl $0, %k[r9]\n\t"
      "adoxq %[r9], %[r8]\n\t"
      "adcxq %[r9], %[r8]\n\t"
      // Row 3: x3·x4, x3·x5 at limbs 7 to 9.
      "movq 24(%[x]), %%rdx\n\t"
      "xorl %%eax, %%eax\n\t"
      "mulxq 32(%[x]), %%rax, %[r9]\n\t"
      "adcxq %%rax, %[r7]\n\t"
      "adoxq %[r9], %[r8]\n\t"
      "mulxq 40(%[x]), %%rax, %[r9]\n\t"
      "adcxq %%rax, %[r8]\n\t"
      "movl $0, %k[r10]\n\t"
      "adoxq %[r10], %[r9]\n\t"
      "adcxq %[r10], %[r9]\n\t"
      // Row 4: x4·x5 at limbs 9 and 10.
      "movq 32(%[x]), %%rdx\n\t"
      "mulxq 40(%[x]), %%rax, %[r10]\n\t"
      "addq %%rax, %[r9]\n\t"
      "adcq $0, %[r10]\n\t"
      // Doubled on CF, squares on OF; limb 0 and limbs 6 to 11 to memory.
      "xorl %%eax, %%eax\n\t"
      "movq 0(%[x]), %%rdx\n\t"
      "mulxq %%rdx, %%rax, %%rdx\n\t"
      "movq %%rax, 48+%[hi]\n\t"
      "adcxq %[r1], %[r1]\n\t"
      "adoxq %%rdx, %[r1]\n\t"
      "movq 8(%[x]), %%rdx\n\t"
      "mulxq %%rdx, %%rax, %%rdx\n\t"
      "adcxq %[r2], %[r2]\n\t"
      "adoxq %%rax, %[r2]\n\t"
      "adcxq %[r3], %[r3]\n\t"
      "adoxq %%rdx, %[r3]\n\t"
      "movq 16(%[x]), %%rdx\n\t"
      "mulxq %%rdx, %%rax, %%rdx\n\t"
      "adcxq %[r4], %[r4]\n\t"
      "adoxq %%rax, %[r4]\n\t"
      "adcxq %[r5], %[r5]\n\t"
      "adoxq %%rdx, %[r5]\n\t"
      "movq 24(%[x]), %%rdx\n\t"
      "mulxq %%rdx, %%rax, %%rdx\n\t"
      "adcxq %[r6], %[r6]\n\t"
      "adoxq %%rax, %[r6]\n\t"
      "movq %[r6], 0+%[hi]\n\t"
      "adcxq %[r7], %[r7]\n\t"
      "adoxq %%rdx, %[r7]\n\t"
      "movq %[r7], 8+%[hi]\n\t"
      "movq 32(%[x]), %%rdx\n\t"
      "mulxq %%rdx, %%rax, %%rdx\n\t"
      "adcxq %[r8], %[r8]\n\t"
      "adoxq %%rax, %[r8]\n\t"
      "movq %[r8], 16+%[hi]\n\t"
      "adcxq %[r9], %[r9]\n\t"
      "adoxq %%rdx, %[r9]\n\t"
      "movq %[r9], 24+%[hi]\n\t"
      "movq 40(%[x]), %%rdx\n\t"
      "mulxq %%rdx, %%rax, %%rdx\n\t"
      "adcxq %[r10], %[r10]\n\t"
      "adoxq %%rax, %[r10]\n\t"
      "movq %[r10], 32+%[hi]\n\t"
      "movl $0, %k[r6]\n\t"
      "adcxq %[r6], %%rdx\n\t"
      "adoxq %[r6], %%rdx\n\t"
      "movq %%rdx, 40+%[hi]\n\t"
      // Six reduction steps on limbs 0 to 5 (limb 0 back in r6's register).
      "movq 48+%[hi], %[r6]\n\t"
      TESSIL_P384_REDUCE6("r6", "r1", "r2", "r3", "r4", "r5")
      TESSIL_P384_REDUCE6("r1", "r2", "r3", "r4", "r5", "r6")
      TESSIL_P384_REDUCE6("r2", "r3", "r4", "r5", "r6", "r1")
      TESSIL_P384_REDUCE6("r3", "r4", "r5", "r6", "r1", "r2")
      TESSIL_P384_REDUCE6("r4", "r5", "r6", "r1", "r2", "r3")
      TESSIL_P384_REDUCE6("r5", "r6", "r1", "r2", "r3", "r4")
      // Plus limbs 6 to 11, the carry as the top word.
      "addq 0+%[hi], %[r6]\n\t"
      "adcq 8+%[hi], %[r1]\n\t"
      "adcq 16+%[hi], %[r2]\n\t"
      "adcq 24+%[hi], %[r3]\n\t"
      "adcq 32+%[hi], %[r4]\n\t"
      "adcq 40+%[hi], %[r5]\n\t"
      "movl $0, %k[r7]\n\t"
      "adcl $0, %k[r7]\n\t"
      : [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4), [r5] "=&r"(r5),
        [r6] "=&r"(r6), [r7] "=&r"(r7), [r8] "=&r"(r8), [r9] "=&r"(r9), [r10] "=&r"(r10),
        [hi] "=m"(hi)
      : [x] "r"(x), [c0] "m"(kRedC[0]), [c1] "m"(kRedC[1]),
        "m"(*reinterpret_cast<const uint64_t(*)[6]>(x))
      : "rax", "rdx", "cc");
  t[0] = r6, t[1] = r1, t[2] = r2, t[3] = r3, t[4] = r4, t[5] = r5, t[6] = r7;
}

#undef TESSIL_P384_ROW
#undef TESSIL_P384_REDUCE
#undef TESSIL_P384_REDUCE6

// The final correction of T = t[0..5] + top·2^384 < 2^384 + p by conditional moves: T + c is
// kept when the addition carries into a non-zero top word (T >= p), else T. The same result as
// the portable final_correct.
TESSIL_P384_ADX void final_correct(uint64_t z[6], const uint64_t t[6], uint64_t top) {
  uint64_t s0 = t[0], s1 = t[1], s2 = t[2], s3 = t[3], s4 = t[4], s5 = t[5];
  __asm__(
      "addq %[c0], %[s0]\n\t"
      "adcq %[c1], %[s1]\n\t"
      "adcq $1, %[s2]\n\t"
      "adcq $0, %[s3]\n\t"
      "adcq $0, %[s4]\n\t"
      "adcq $0, %[s5]\n\t"
      "adcq $0, %[top]\n\t"
      "cmovzq %[t0], %[s0]\n\t"
      "cmovzq %[t1], %[s1]\n\t"
      "cmovzq %[t2], %[s2]\n\t"
      "cmovzq %[t3], %[s3]\n\t"
      "cmovzq %[t4], %[s4]\n\t"
      "cmovzq %[t5], %[s5]\n\t"
      : [s0] "+&r"(s0), [s1] "+&r"(s1), [s2] "+&r"(s2), [s3] "+&r"(s3), [s4] "+&r"(s4),
        [s5] "+&r"(s5), [top] "+&r"(top)
      : [t0] "r"(t[0]), [t1] "r"(t[1]), [t2] "r"(t[2]), [t3] "r"(t[3]), [t4] "r"(t[4]),
        [t5] "r"(t[5]), [c0] "m"(kRedC[0]), [c1] "m"(kRedC[1])
      : "cc");
  z[0] = s0, z[1] = s1, z[2] = s2, z[3] = s3, z[4] = s4, z[5] = s5;
}

// z = x·y·2^-384 mod p, the same contract and bits as the portable montmul.
TESSIL_P384_ADX void montmul(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]) {
  uint64_t t[7];
  montmul_t(t, x, y);
  final_correct(z, t, t[6]);
}

// z = x^2·2^-384 mod p, the same contract and bits as the portable montsqr.
TESSIL_P384_ADX void montsqr(uint64_t z[6], const uint64_t x[6]) {
  uint64_t t[7];
  montsqr_t(t, x);
  final_correct(z, t, t[6]);
}

// The almost-Montgomery square: p subtracted only when T carried out of 384 bits, so the result
// is below 2^384 and congruent, possibly in [p, 2^384) where montsqr would reduce it.
TESSIL_P384_ADX void amontsqr(uint64_t z[6], const uint64_t x[6]) {
  uint64_t t[7];
  montsqr_t(t, x);
  almost_correct(z, t, t[6]);
}

// The square of the values that feed only Montgomery products: the almost-Montgomery square
// (a product with a reduced operand reduces it anyway).
TESSIL_P384_ADX void psqr(uint64_t z[6], const uint64_t x[6]) { amontsqr(z, x); }

TESSIL_P384_ADX void tomont(uint64_t z[6], const uint64_t x[6]) { montmul(z, x, kRR); }

// Six reduction steps of x alone are the Montgomery product with 1.
TESSIL_P384_ADX void deamont(uint64_t z[6], const uint64_t x[6]) {
  static constexpr uint64_t kOne[6] = {1, 0, 0, 0, 0, 0};
  montmul(z, x, kOne);
}

}  // namespace p384_adx
}  // namespace
TESSIL_END_NAMESPACE
