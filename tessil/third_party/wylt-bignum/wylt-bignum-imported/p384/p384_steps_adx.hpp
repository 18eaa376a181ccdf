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
using p384_alt::final_correct;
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
// hi(x[i]·y[j]) limb i + 1 on the OF chain; both chains' last carries go to a7.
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
  "adcxq %[zero], %[" a6 "]\n\t"                            \
  "adoxq %[zero], %[" a7 "]\n\t"                            \
  "adcxq %[zero], %[" a7 "]\n\t"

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
  const uint64_t zero = 0;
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
      : [x] "r"(x), [y] "r"(y), [zero] "m"(zero), [c0] "m"(kRedC[0]), [c1] "m"(kRedC[1]),
        "m"(*reinterpret_cast<const uint64_t(*)[6]>(x)),
        "m"(*reinterpret_cast<const uint64_t(*)[6]>(y))
      : "rax", "rdx", "cc");
  t[0] = q6, t[1] = q7, t[2] = q0, t[3] = q1, t[4] = q2, t[5] = q3, t[6] = q4;
}

#undef TESSIL_P384_ROW
#undef TESSIL_P384_REDUCE

// z = x·y·2^-384 mod p, the same contract and bits as the portable montmul.
TESSIL_P384_ADX void montmul(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]) {
  uint64_t t[7];
  montmul_t(t, x, y);
  final_correct(z, t, t[6]);
}

// z = x^2·2^-384 mod p: the square's T is the product's T for y = x.
TESSIL_P384_ADX void montsqr(uint64_t z[6], const uint64_t x[6]) {
  uint64_t t[7];
  montmul_t(t, x, x);
  final_correct(z, t, t[6]);
}

// The almost-Montgomery square: p subtracted only when T carried out of 384 bits, so the result
// is below 2^384 and congruent, possibly in [p, 2^384) where montsqr would reduce it.
TESSIL_P384_ADX void amontsqr(uint64_t z[6], const uint64_t x[6]) {
  uint64_t t[7];
  montmul_t(t, x, x);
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
