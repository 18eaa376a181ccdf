#pragma once
// The field steps modulo p_256 in the MULX form: the Montgomery product on MULX with the low and
// the high halves of each row added on the two carry chains (ADCX through CF, ADOX through OF),
// each row followed by its reduction step; the square on ten MULX of its own. Only units
// compiled for the MULX form include this header. The corrections and the steps without a
// general multiplication are the portable ones.
// Results are bit for bit those of p256_steps.hpp: both forms compute the same T.

#include <cstdint>

#include "tessil/crypto/internal.hpp"
#include "tessil/third_party/wylt-bignum/wylt-bignum-imported/p256/p256_steps.hpp"

TESSIL_BEGIN_NAMESPACE
namespace {
namespace p256_adx {

#define TESSIL_P256_ADX [[gnu::always_inline, maybe_unused]] __attribute__((target("bmi2,adx"))) static inline

using p256_alt::add;
using p256_alt::add_4;
using p256_alt::add_carry_only;
using p256_alt::almost_correct;
using p256_alt::cmsub_12_9;
using p256_alt::cmsub_3_8;
using p256_alt::cmsub_4_1;
using p256_alt::final_correct;
using p256_alt::load_4;
using p256_alt::mask_of;
using p256_alt::neg;
using p256_alt::nonzero;
using p256_alt::store_4;
using p256_alt::sub;
using p256_alt::sub_4;

alignas(8) inline constexpr uint64_t kRedC = 0xffffffff00000001;

// One row: T (a0..a3, top a4) += x·y[j]; both chains' last carries go to a5.
#define TESSIL_P256_ROW(off, a0, a1, a2, a3, a4, a5) \
  "movq " off "(%[y]), %%rdx\n\t"                   \
  "xorl %%eax, %%eax\n\t"                           \
  "mulxq 0(%[x]), %%rax, %[t]\n\t"                  \
  "adcxq %%rax, %[" a0 "]\n\t"                      \
  "adoxq %[t], %[" a1 "]\n\t"                       \
  "mulxq 8(%[x]), %%rax, %[t]\n\t"                  \
  "adcxq %%rax, %[" a1 "]\n\t"                      \
  "adoxq %[t], %[" a2 "]\n\t"                       \
  "mulxq 16(%[x]), %%rax, %[t]\n\t"                 \
  "adcxq %%rax, %[" a2 "]\n\t"                      \
  "adoxq %[t], %[" a3 "]\n\t"                       \
  "mulxq 24(%[x]), %%rax, %[t]\n\t"                 \
  "adcxq %%rax, %[" a3 "]\n\t"                      \
  "adoxq %[t], %[" a4 "]\n\t"                       \
  "movl $0, %k[" a5 "]\n\t"                         \
  "adcxq %[zero], %[" a4 "]\n\t"                    \
  "adoxq %[zero], %[" a5 "]\n\t"                    \
  "adcxq %[zero], %[" a5 "]\n\t"

// The reduction step: g = a0; g·2^32 joins a1 (its high half a2), g·c joins a3 and a4, the
// carry a5. a1..a4 and the top a5 are then T / 2^64; a0 is free.
#define TESSIL_P256_REDUCE(a0, a1, a2, a3, a4, a5) \
  "movq %[" a0 "], %%rdx\n\t"                     \
  "mulxq %[c], %%rax, %[t]\n\t"                   \
  "shlq $32, %[" a0 "]\n\t"                       \
  "shrq $32, %%rdx\n\t"                           \
  "addq %[" a0 "], %[" a1 "]\n\t"                 \
  "adcq %%rdx, %[" a2 "]\n\t"                     \
  "adcq %%rax, %[" a3 "]\n\t"                     \
  "adcq %[t], %[" a4 "]\n\t"                      \
  "adcq $0, %[" a5 "]\n\t"

// T = (x·y + N·p) / 2^256 in t[0..3] and the top word t[4].
TESSIL_P256_ADX void montmul_t(uint64_t t[5], const uint64_t x[4], const uint64_t y[4]) {
  uint64_t q0, q1, q2, q3, q4, q5, tmp;
  const uint64_t zero = 0;
  __asm__(
      "xorl %k[q0], %k[q0]\n\t"
      "xorl %k[q1], %k[q1]\n\t"
      "xorl %k[q2], %k[q2]\n\t"
      "xorl %k[q3], %k[q3]\n\t"
      "xorl %k[q4], %k[q4]\n\t"
      TESSIL_P256_ROW("0", "q0", "q1", "q2", "q3", "q4", "q5")
      TESSIL_P256_REDUCE("q0", "q1", "q2", "q3", "q4", "q5")
      TESSIL_P256_ROW("8", "q1", "q2", "q3", "q4", "q5", "q0")
      TESSIL_P256_REDUCE("q1", "q2", "q3", "q4", "q5", "q0")
      TESSIL_P256_ROW("16", "q2", "q3", "q4", "q5", "q0", "q1")
      TESSIL_P256_REDUCE("q2", "q3", "q4", "q5", "q0", "q1")
      TESSIL_P256_ROW("24", "q3", "q4", "q5", "q0", "q1", "q2")
      TESSIL_P256_REDUCE("q3", "q4", "q5", "q0", "q1", "q2")
      : [q0] "=&r"(q0), [q1] "=&r"(q1), [q2] "=&r"(q2), [q3] "=&r"(q3), [q4] "=&r"(q4),
        [q5] "=&r"(q5), [t] "=&r"(tmp)
      : [x] "r"(x), [y] "r"(y), [zero] "m"(zero), [c] "m"(kRedC),
        "m"(*reinterpret_cast<const uint64_t(*)[4]>(x)),
        "m"(*reinterpret_cast<const uint64_t(*)[4]>(y))
      : "rax", "rdx", "cc");
  t[0] = q4, t[1] = q5, t[2] = q0, t[3] = q1, t[4] = q2;
}

#undef TESSIL_P256_ROW
#undef TESSIL_P256_REDUCE

// One reduction step of the square's low half on the window w0..w3 (limbs i..i+3): g = w0;
// g·2^32 joins w1 (its high half w2), g·c joins w3 and limb i + 4, which is untouched so far and
// takes its place in w0. The window is then limbs i + 1..i + 4 (w1, w2, w3, w0).
#define TESSIL_P256_SQR_REDUCE(w0, w1, w2, w3) \
  "movq %[" w0 "], %%rdx\n\t"                  \
  "mulxq %[c], %%rax, %[t]\n\t"                \
  "shlq $32, %[" w0 "]\n\t"                    \
  "shrq $32, %%rdx\n\t"                        \
  "addq %[" w0 "], %[" w1 "]\n\t"              \
  "adcq %%rdx, %[" w2 "]\n\t"                  \
  "adcq %%rax, %[" w3 "]\n\t"                  \
  "adcq $0, %[t]\n\t"                          \
  "movq %[t], %[" w0 "]\n\t"

// The square's T = (x^2 + N·p) / 2^256 in t[0..3] and the top word t[4]: the six cross products
// once, doubled, plus the four squares (ten MULX instead of sixteen), then four reduction steps
// on the low half, added to the high half. N is the one Montgomery quotient of x^2, so T is the
// product's T for y = x, bit for bit.
TESSIL_P256_ADX void montsqr_t(uint64_t t[5], const uint64_t x[4]) {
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
      TESSIL_P256_SQR_REDUCE("c0", "c1", "c2", "c3")
      TESSIL_P256_SQR_REDUCE("c1", "c2", "c3", "c0")
      TESSIL_P256_SQR_REDUCE("c2", "c3", "c0", "c1")
      TESSIL_P256_SQR_REDUCE("c3", "c0", "c1", "c2")
      // The reduced low half (c0..c3) plus the high half; the carry is the top word.
      "addq %[c0], %[c4]\n\t"
      "adcq %[c1], %[c5]\n\t"
      "adcq %[c2], %[c6]\n\t"
      "adcq %[c3], %[c7]\n\t"
      "movl $0, %k[t]\n\t"
      "adcq $0, %[t]\n\t"
      : [c0] "=&r"(c0), [c1] "=&r"(c1), [c2] "=&r"(c2), [c3] "=&r"(c3), [c4] "=&r"(c4),
        [c5] "=&r"(c5), [c6] "=&r"(c6), [c7] "=&r"(c7), [t] "=&r"(tmp)
      : [x] "r"(x), [c] "m"(kRedC), "m"(*reinterpret_cast<const uint64_t(*)[4]>(x))
      : "rax", "rdx", "cc");
  t[0] = c4, t[1] = c5, t[2] = c6, t[3] = c7, t[4] = tmp;
}

#undef TESSIL_P256_SQR_REDUCE

TESSIL_P256_ADX void montmul(uint64_t z[4], const uint64_t x[4], const uint64_t y[4]) {
  uint64_t t[5];
  montmul_t(t, x, y);
  final_correct(z, t, t[4]);
}

TESSIL_P256_ADX void montsqr(uint64_t z[4], const uint64_t x[4]) {
  uint64_t t[5];
  montsqr_t(t, x);
  final_correct(z, t, t[4]);
}

// The almost-Montgomery square: p subtracted only when the top word is non-zero.
TESSIL_P256_ADX void amontsqr(uint64_t z[4], const uint64_t x[4]) {
  uint64_t t[5];
  montsqr_t(t, x);
  almost_correct(z, t, t[4]);
}

TESSIL_P256_ADX void psqr(uint64_t z[4], const uint64_t x[4]) { amontsqr(z, x); }

}  // namespace p256_adx
}  // namespace
TESSIL_END_NAMESPACE
