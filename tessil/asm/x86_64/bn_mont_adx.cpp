// The MULX/ADCX/ADOX forms of the Montgomery kernels: the four-way product, the square with
// its reduction, the multiply-with-gather and the five-squarings-and-multiply step. Each follows
// the portable algorithm of tessil/crypto/core/bn/mont_kernels.cpp (the square's cross products
// and its reduction taken eight words at a time, the 16-word reduction in sixteen steps of
// sixteen products) with the flag-free multiply and the two carry-flag-only chains, written as
// inline assembly since GCC does not keep ADCX and ADOX chains apart, and gives the same words.
// Only the entry points have external linkage; the dispatch in the portable file calls them when
// the processor has BMI1 (for the windowed forms), BMI2 and ADX.
#include <immintrin.h>

#include "tessil/crypto/core/bn/mont_kernels.hpp"
#include "tessil/crypto/mem.hpp"

#define TESSIL_MONT_ADX __attribute__((target("bmi,bmi2,adx")))
#define TESSIL_MONT_ADX_INLINE [[gnu::always_inline]] TESSIL_MONT_ADX static inline

TESSIL_BEGIN_NAMESPACE

namespace {

using u64 = unsigned long long;

// One outer step of the product, t = (t + ap b + np m) / 2^64 with m = (t[0] + ap[0] b) n0, so
// that the division is exact; num a multiple of 4. t holds num words and a small top word t[num],
// and t[-1] is a scratch word (it takes the zero low word). Four words per turn: first t + ap b
// with ADCX adding t's words and ADOX the high words, then + np m the same way, each product's
// carry out of the four words folded into its carry word (ca, cn), so that both flags are clear
// at the end of every turn and the loop counter may use them. Each half of a turn starts with an
// XOR, which clears them again without waiting for the instruction before, so that the halves'
// chains overlap. The sums stored one word down are the division.
TESSIL_MONT_ADX_INLINE void mont_stepx(BN_ULONG* t, const BN_ULONG* ap, BN_ULONG b,
                                       const BN_ULONG* np, BN_ULONG n0, size_t num) {
  const u64 m = (t[0] + ap[0] * b) * n0;
  u64 s0, s1, s2, s3, ca, cn, h, lo;
  size_t turns = num / 4;
  __asm__ volatile(
      "xorl %k[ca], %k[ca]\n\t"
      "xorl %k[cn], %k[cn]\n\t"  // CF = OF = 0
      "1:\n\t"
      "xorl %k[h], %k[h]\n\t"
      "movq %[b], %%rdx\n\t"
      "mulx 0(%[a]), %[s0], %[h]\n\t"
      "adcx 0(%[t]), %[s0]\n\t"
      "adox %[ca], %[s0]\n\t"
      "mulx 8(%[a]), %[s1], %[ca]\n\t"
      "adcx 8(%[t]), %[s1]\n\t"
      "adox %[h], %[s1]\n\t"
      "mulx 16(%[a]), %[s2], %[h]\n\t"
      "adcx 16(%[t]), %[s2]\n\t"
      "adox %[ca], %[s2]\n\t"
      "mulx 24(%[a]), %[s3], %[ca]\n\t"
      "adcx 24(%[t]), %[s3]\n\t"
      "adox %[h], %[s3]\n\t"
      "movl $0, %k[h]\n\t"
      "adcx %[h], %[ca]\n\t"
      "adox %[h], %[ca]\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "movq %[m], %%rdx\n\t"
      "mulx 0(%[n]), %[lo], %[h]\n\t"
      "adcx %[lo], %[s0]\n\t"
      "adox %[cn], %[s0]\n\t"
      "mulx 8(%[n]), %[lo], %[cn]\n\t"
      "adcx %[lo], %[s1]\n\t"
      "adox %[h], %[s1]\n\t"
      "mulx 16(%[n]), %[lo], %[h]\n\t"
      "adcx %[lo], %[s2]\n\t"
      "adox %[cn], %[s2]\n\t"
      "mulx 24(%[n]), %[lo], %[cn]\n\t"
      "adcx %[lo], %[s3]\n\t"
      "adox %[h], %[s3]\n\t"
      "movl $0, %k[h]\n\t"
      "adcx %[h], %[cn]\n\t"
      "adox %[h], %[cn]\n\t"
      "movq %[s0], -8(%[t])\n\t"
      "movq %[s1], 0(%[t])\n\t"
      "movq %[s2], 8(%[t])\n\t"
      "movq %[s3], 16(%[t])\n\t"
      "leaq 32(%[a]), %[a]\n\t"
      "leaq 32(%[n]), %[n]\n\t"
      "leaq 32(%[t]), %[t]\n\t"
      "decq %[turns]\n\t"  // OF stays clear (no overflow), CF is left alone
      "jnz 1b\n\t"
      // The top: t[num - 1] = t[num] + ca + cn, t[num] = the carries.
      "movq 0(%[t]), %[lo]\n\t"
      "xorl %k[h], %k[h]\n\t"
      "addq %[ca], %[cn]\n\t"
      "adcq $0, %[h]\n\t"
      "addq %[lo], %[cn]\n\t"
      "adcq $0, %[h]\n\t"
      "movq %[cn], -8(%[t])\n\t"
      "movq %[h], 0(%[t])\n\t"
      : [s0] "=&r"(s0), [s1] "=&r"(s1), [s2] "=&r"(s2), [s3] "=&r"(s3), [ca] "=&r"(ca),
        [cn] "=&r"(cn), [h] "=&r"(h), [lo] "=&r"(lo), [t] "+r"(t), [a] "+r"(ap), [n] "+r"(np),
        [turns] "+rm"(turns)
      : [b] "rm"(b), [m] "rm"(m)
      : "rdx", "cc", "memory");
}

// r = t - N over num words (a multiple of 4) in one SBB chain, returning the borrow; r may be t
// or N (each word is read before it is written).
TESSIL_MONT_ADX_INLINE u64 sub_n(BN_ULONG* r, const BN_ULONG* t, const BN_ULONG* np, size_t num) {
  u64 w, borrow;
  size_t turns = num / 4;
  __asm__ volatile(
      "xorl %k[b], %k[b]\n\t"  // CF = 0
      "1:\n\t"
      "movq 0(%[t]), %[w]\n\t"
      "sbbq 0(%[n]), %[w]\n\t"
      "movq %[w], 0(%[r])\n\t"
      "movq 8(%[t]), %[w]\n\t"
      "sbbq 8(%[n]), %[w]\n\t"
      "movq %[w], 8(%[r])\n\t"
      "movq 16(%[t]), %[w]\n\t"
      "sbbq 16(%[n]), %[w]\n\t"
      "movq %[w], 16(%[r])\n\t"
      "movq 24(%[t]), %[w]\n\t"
      "sbbq 24(%[n]), %[w]\n\t"
      "movq %[w], 24(%[r])\n\t"
      "leaq 32(%[t]), %[t]\n\t"
      "leaq 32(%[n]), %[n]\n\t"
      "leaq 32(%[r]), %[r]\n\t"
      "decq %[turns]\n\t"  // CF is left alone
      "jnz 1b\n\t"
      "adcq $0, %[b]\n\t"
      : [w] "=&r"(w), [b] "=&r"(borrow), [t] "+r"(t), [n] "+r"(np), [r] "+r"(r),
        [turns] "+r"(turns)
      :
      : "cc", "memory");
  return borrow;
}

// The full correction of the MULX bodies: r = t - N when t + top R >= N, else t (top 0 or 1 and
// t + top R < 2N); num a multiple of 4, r may be a factor of the product.
TESSIL_MONT_ADX_INLINE void full_correctionx(BN_ULONG* r, const BN_ULONG* t, BN_ULONG top,
                                             const BN_ULONG* np, size_t num) {
  // The mask top - borrow is all ones exactly when t < N.
  const BN_ULONG mask = top - sub_n(r, t, np, num);
  for (size_t j = 0; j < num; j++) {
    r[j] = constant_time_select_w(mask, t[j], r[j]);
  }
}

// The partial correction: r = t - N where mask is all ones, t where it is zero; num a multiple
// of 4, r not t. The masked N goes to r first, so that the chain is one SBB per word.
TESSIL_MONT_ADX_INLINE void partial_correctionx(BN_ULONG* r, const BN_ULONG* t, BN_ULONG mask,
                                                const BN_ULONG* np, size_t num) {
  for (size_t j = 0; j < num; j++) {
    r[j] = np[j] & mask;
  }
  (void)sub_n(r, t, r, num);
}

// The whole product: num steps over t[0..num] (zeroed here), with the scratch word t[-1].
template <class NextWord>
TESSIL_MONT_ADX_INLINE void mont_productx(BN_ULONG* t, const BN_ULONG* ap, NextWord&& b,
                                          const BN_ULONG* np, BN_ULONG n0, size_t num) {
  tessil_memset(t, 0, sizeof(BN_ULONG) * (num + 1));
  for (size_t i = 0; i < num; i++) {
    mont_stepx(t, ap, b(i), np, n0, num);
  }
}

// The reduction works on eight words of t at a time, held in eight registers: a window that
// moves up one word per reduction step. The row macros take the window's registers lowest
// first; the products of one row, x np[0..8) with x in RDX, go in with ADCX (low words) and ADOX
// (high words), and the lowest register, done, becomes the new top word: the last high word and
// both carries, which fit (the flags are clear again afterwards).
// The products of N's words 1..6 into w1 .. w6 (w0, done, takes every other high word; the
// last one is left in h).
#define TESSIL_REDC_SIX(w0, w1, w2, w3, w4, w5, w6) \
  "mulx 8(%[n]), %[lo], %[" #w0 "]\n\t"             \
  "adcx %[lo], %[" #w1 "]\n\t"                      \
  "adox %[h], %[" #w1 "]\n\t"                       \
  "mulx 16(%[n]), %[lo], %[h]\n\t"                  \
  "adcx %[lo], %[" #w2 "]\n\t"                      \
  "adox %[" #w0 "], %[" #w2 "]\n\t"                 \
  "mulx 24(%[n]), %[lo], %[" #w0 "]\n\t"            \
  "adcx %[lo], %[" #w3 "]\n\t"                      \
  "adox %[h], %[" #w3 "]\n\t"                       \
  "mulx 32(%[n]), %[lo], %[h]\n\t"                  \
  "adcx %[lo], %[" #w4 "]\n\t"                      \
  "adox %[" #w0 "], %[" #w4 "]\n\t"                 \
  "mulx 40(%[n]), %[lo], %[" #w0 "]\n\t"            \
  "adcx %[lo], %[" #w5 "]\n\t"                      \
  "adox %[h], %[" #w5 "]\n\t"                       \
  "mulx 48(%[n]), %[lo], %[h]\n\t"                  \
  "adcx %[lo], %[" #w6 "]\n\t"                      \
  "adox %[" #w0 "], %[" #w6 "]\n\t"

#define TESSIL_REDC_PRODUCTS(w0, w1, w2, w3, w4, w5, w6, w7) \
  TESSIL_REDC_SIX(w0, w1, w2, w3, w4, w5, w6)                \
  "mulx 56(%[n]), %[lo], %[" #w0 "]\n\t"                     \
  "adcx %[lo], %[" #w7 "]\n\t"                               \
  "adox %[h], %[" #w7 "]\n\t"                                \
  "movl $0, %k[lo]\n\t"                                      \
  "adcx %[lo], %[" #w0 "]\n\t"                               \
  "adox %[lo], %[" #w0 "]\n\t"

// The factor of a step, m = (lowest word) n0, in RDX; then the lowest word's product, which
// makes it zero. IMUL leaves the flags undefined, the XOR clears them.
#define TESSIL_REDC_M(w0)            \
  "movq %[" #w0 "], %%rdx\n\t"       \
  "imulq %[n0], %%rdx\n\t"
#define TESSIL_REDC_LOW(w0)          \
  "xorl %k[lo], %k[lo]\n\t"          \
  "mulx 0(%[n]), %[lo], %[h]\n\t"    \
  "adcx %[lo], %[" #w0 "]\n\t"

// t[0..7) into the window's first seven registers.
#define TESSIL_REDC_LOAD_SEVEN                           \
  "movq 0(%[t]), %[w0]\n\t"                              \
  "movq 8(%[t]), %[w1]\n\t"                              \
  "movq 16(%[t]), %[w2]\n\t"                             \
  "movq 24(%[t]), %[w3]\n\t"                             \
  "movq 32(%[t]), %[w4]\n\t"                             \
  "movq 40(%[t]), %[w5]\n\t"                             \
  "movq 48(%[t]), %[w6]\n\t"

// A step of the first eight: m_k is kept for the later words; the lowest word becomes zero.
#define TESSIL_REDC_FIRST(k, w0, w1, w2, w3, w4, w5, w6, w7) \
  TESSIL_REDC_M(w0)                                           \
  "movq %%rdx, %[m" #k "]\n\t"                                \
  TESSIL_REDC_LOW(w0)                                         \
  TESSIL_REDC_PRODUCTS(w0, w1, w2, w3, w4, w5, w6, w7)

// Step k over the next eight words of N: the lowest word is final and is stored at t[k]. The XOR
// clears the flags, which are clear already, so that the step need not wait for the last one's
// chains.
#define TESSIL_REDC_NEXT(k, w0, w1, w2, w3, w4, w5, w6, w7) \
  "xorl %k[lo], %k[lo]\n\t"                                  \
  "movq %[m" #k "], %%rdx\n\t"                               \
  "mulx 0(%[n]), %[lo], %[h]\n\t"                            \
  "adcx %[lo], %[" #w0 "]\n\t"                               \
  "movq %[" #w0 "], 8*" #k "(%[t])\n\t"                      \
  TESSIL_REDC_PRODUCTS(w0, w1, w2, w3, w4, w5, w6, w7)

#define TESSIL_REDC_EIGHT(STEP)                          \
  STEP(0, w0, w1, w2, w3, w4, w5, w6, w7)                \
  STEP(1, w1, w2, w3, w4, w5, w6, w7, w0)                \
  STEP(2, w2, w3, w4, w5, w6, w7, w0, w1)                \
  STEP(3, w3, w4, w5, w6, w7, w0, w1, w2)                \
  STEP(4, w4, w5, w6, w7, w0, w1, w2, w3)                \
  STEP(5, w5, w6, w7, w0, w1, w2, w3, w4)                \
  STEP(6, w6, w7, w0, w1, w2, w3, w4, w5)                \
  STEP(7, w7, w0, w1, w2, w3, w4, w5, w6)

// The window takes the next eight words of t, with the carry kept from the last such addition
// (bit 0 of `saved`), and keeps the new carry there. The flags are clear afterwards.
#define TESSIL_REDC_ADD_T                                \
  "btq $0, %[saved]\n\t"                                 \
  "adcq 0(%[t]), %[w0]\n\t"                              \
  "adcq 8(%[t]), %[w1]\n\t"                              \
  "adcq 16(%[t]), %[w2]\n\t"                             \
  "adcq 24(%[t]), %[w3]\n\t"                             \
  "adcq 32(%[t]), %[w4]\n\t"                             \
  "adcq 40(%[t]), %[w5]\n\t"                             \
  "adcq 48(%[t]), %[w6]\n\t"                             \
  "adcq 56(%[t]), %[w7]\n\t"                             \
  "movl $0, %k[lo]\n\t"                                  \
  "adcq $0, %[lo]\n\t"                                   \
  "movq %[lo], %[saved]\n\t"

// The window takes the eight words at t and the pending carry `pend`, and is stored there; the
// carries out of both additions are the new pending carry.
#define TESSIL_WINDOW_TOP                                \
  TESSIL_REDC_ADD_T                                      \
  "addq %[pend], %[w0]\n\t"                              \
  "adcq $0, %[w1]\n\t"                                   \
  "adcq $0, %[w2]\n\t"                                   \
  "adcq $0, %[w3]\n\t"                                   \
  "adcq $0, %[w4]\n\t"                                   \
  "adcq $0, %[w5]\n\t"                                   \
  "adcq $0, %[w6]\n\t"                                   \
  "adcq $0, %[w7]\n\t"                                   \
  "movq %[saved], %[lo]\n\t"                             \
  "adcq $0, %[lo]\n\t"                                   \
  "movq %[lo], %[pend]\n\t"                              \
  "movq %[w0], 0(%[t])\n\t"                              \
  "movq %[w1], 8(%[t])\n\t"                              \
  "movq %[w2], 16(%[t])\n\t"                             \
  "movq %[w3], 24(%[t])\n\t"                             \
  "movq %[w4], 32(%[t])\n\t"                             \
  "movq %[w5], 40(%[t])\n\t"                             \
  "movq %[w6], 48(%[t])\n\t"                             \
  "movq %[w7], 56(%[t])\n\t"

// The turns over the rest: `blocks` (at least one) times eight words of t and of the factor.
#define TESSIL_WINDOW_TURNS                              \
  "1:\n\t"                                               \
  TESSIL_REDC_ADD_T                                      \
  TESSIL_REDC_EIGHT(TESSIL_REDC_NEXT)                    \
  "leaq 64(%[t]), %[t]\n\t"                              \
  "leaq 64(%[n]), %[n]\n\t"                              \
  "decq %[blocks]\n\t"                                   \
  "jnz 1b\n\t"

// The operands every window shares: the eight window words, the scratch, t and the factor
// pointer (`np`), the turn counter, the kept carry and the pending carry.
#define TESSIL_WINDOW_OPERANDS(np)                                                         \
  [w0] "=&r"(w0), [w1] "=&r"(w1), [w2] "=&r"(w2), [w3] "=&r"(w3), [w4] "=&r"(w4),         \
      [w5] "=&r"(w5), [w6] "=&r"(w6), [w7] "=&r"(w7), [h] "=&r"(h), [lo] "=&r"(lo),      \
      [t] "+r"(t), [n] "+r"(np), [blocks] "+m"(blocks), [saved] "+m"(saved), [pend] "+m"(pend)

// The cross products a[k] a[j] (k < j) of eight words, written to t[0..16) (t[0] and t[15] are
// zero). Row k adds a[k] a[k + 1..8) at words 2 k + 1 .. k + 7 and puts its carry at k + 8; the
// words up to 2 k + 2 are final after it and are stored, so that the rows' words stay in eight
// registers (word p in s[(p - 1) mod 8]) and nothing is read back. One MULX, ADCX and ADOX per
// product.
TESSIL_MONT_ADX_INLINE void cross8x(BN_ULONG* t, const BN_ULONG* a) {
  u64 s0, s1, s2, s3, s4, s5, s6, s7, lo, h0, h1;
  __asm__ volatile(
      // a[0] a[1..8)
      "movq 0(%[a]), %%rdx\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "mulx 8(%[a]), %[s0], %[s1]\n\t"
      "mulx 16(%[a]), %[lo], %[s2]\n\t"
      "adcx %[lo], %[s1]\n\t"
      "mulx 24(%[a]), %[lo], %[s3]\n\t"
      "adcx %[lo], %[s2]\n\t"
      "mulx 32(%[a]), %[lo], %[s4]\n\t"
      "adcx %[lo], %[s3]\n\t"
      "mulx 40(%[a]), %[lo], %[s5]\n\t"
      "adcx %[lo], %[s4]\n\t"
      "mulx 48(%[a]), %[lo], %[s6]\n\t"
      "adcx %[lo], %[s5]\n\t"
      "mulx 56(%[a]), %[lo], %[s7]\n\t"
      "adcx %[lo], %[s6]\n\t"
      "movl $0, %k[lo]\n\t"
      "adcx %[lo], %[s7]\n\t"
      "movq %[s0], 8(%[t])\n\t"
      "movq %[s1], 16(%[t])\n\t"
      // a[1] a[2..8)
      "movq 8(%[a]), %%rdx\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "mulx 16(%[a]), %[lo], %[h0]\n\t"
      "adcx %[lo], %[s2]\n\t"
      "mulx 24(%[a]), %[lo], %[h1]\n\t"
      "adcx %[lo], %[s3]\n\t"
      "adox %[h0], %[s3]\n\t"
      "mulx 32(%[a]), %[lo], %[h0]\n\t"
      "adcx %[lo], %[s4]\n\t"
      "adox %[h1], %[s4]\n\t"
      "mulx 40(%[a]), %[lo], %[h1]\n\t"
      "adcx %[lo], %[s5]\n\t"
      "adox %[h0], %[s5]\n\t"
      "mulx 48(%[a]), %[lo], %[h0]\n\t"
      "adcx %[lo], %[s6]\n\t"
      "adox %[h1], %[s6]\n\t"
      "mulx 56(%[a]), %[lo], %[s0]\n\t"
      "adcx %[lo], %[s7]\n\t"
      "adox %[h0], %[s7]\n\t"
      "movl $0, %k[lo]\n\t"
      "adcx %[lo], %[s0]\n\t"
      "adox %[lo], %[s0]\n\t"
      "movq %[s2], 24(%[t])\n\t"
      "movq %[s3], 32(%[t])\n\t"
      // a[2] a[3..8)
      "movq 16(%[a]), %%rdx\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "mulx 24(%[a]), %[lo], %[h0]\n\t"
      "adcx %[lo], %[s4]\n\t"
      "mulx 32(%[a]), %[lo], %[h1]\n\t"
      "adcx %[lo], %[s5]\n\t"
      "adox %[h0], %[s5]\n\t"
      "mulx 40(%[a]), %[lo], %[h0]\n\t"
      "adcx %[lo], %[s6]\n\t"
      "adox %[h1], %[s6]\n\t"
      "mulx 48(%[a]), %[lo], %[h1]\n\t"
      "adcx %[lo], %[s7]\n\t"
      "adox %[h0], %[s7]\n\t"
      "mulx 56(%[a]), %[lo], %[s1]\n\t"
      "adcx %[lo], %[s0]\n\t"
      "adox %[h1], %[s0]\n\t"
      "movl $0, %k[lo]\n\t"
      "adcx %[lo], %[s1]\n\t"
      "adox %[lo], %[s1]\n\t"
      "movq %[s4], 40(%[t])\n\t"
      "movq %[s5], 48(%[t])\n\t"
      // a[3] a[4..8)
      "movq 24(%[a]), %%rdx\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "mulx 32(%[a]), %[lo], %[h0]\n\t"
      "adcx %[lo], %[s6]\n\t"
      "mulx 40(%[a]), %[lo], %[h1]\n\t"
      "adcx %[lo], %[s7]\n\t"
      "adox %[h0], %[s7]\n\t"
      "mulx 48(%[a]), %[lo], %[h0]\n\t"
      "adcx %[lo], %[s0]\n\t"
      "adox %[h1], %[s0]\n\t"
      "mulx 56(%[a]), %[lo], %[s2]\n\t"
      "adcx %[lo], %[s1]\n\t"
      "adox %[h0], %[s1]\n\t"
      "movl $0, %k[lo]\n\t"
      "adcx %[lo], %[s2]\n\t"
      "adox %[lo], %[s2]\n\t"
      "movq %[s6], 56(%[t])\n\t"
      "movq %[s7], 64(%[t])\n\t"
      // a[4] a[5..8)
      "movq 32(%[a]), %%rdx\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "mulx 40(%[a]), %[lo], %[h0]\n\t"
      "adcx %[lo], %[s0]\n\t"
      "mulx 48(%[a]), %[lo], %[h1]\n\t"
      "adcx %[lo], %[s1]\n\t"
      "adox %[h0], %[s1]\n\t"
      "mulx 56(%[a]), %[lo], %[s3]\n\t"
      "adcx %[lo], %[s2]\n\t"
      "adox %[h1], %[s2]\n\t"
      "movl $0, %k[lo]\n\t"
      "adcx %[lo], %[s3]\n\t"
      "adox %[lo], %[s3]\n\t"
      "movq %[s0], 72(%[t])\n\t"
      "movq %[s1], 80(%[t])\n\t"
      // a[5] a[6..8)
      "movq 40(%[a]), %%rdx\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "mulx 48(%[a]), %[lo], %[h0]\n\t"
      "adcx %[lo], %[s2]\n\t"
      "mulx 56(%[a]), %[lo], %[s4]\n\t"
      "adcx %[lo], %[s3]\n\t"
      "adox %[h0], %[s3]\n\t"
      "movl $0, %k[lo]\n\t"
      "adcx %[lo], %[s4]\n\t"
      "adox %[lo], %[s4]\n\t"
      "movq %[s2], 88(%[t])\n\t"
      "movq %[s3], 96(%[t])\n\t"
      // a[6] a[7..8)
      "movq 48(%[a]), %%rdx\n\t"
      "xorl %k[lo], %k[lo]\n\t"
      "mulx 56(%[a]), %[lo], %[s5]\n\t"
      "adcx %[lo], %[s4]\n\t"
      "movl $0, %k[lo]\n\t"
      "adcx %[lo], %[s5]\n\t"
      "adox %[lo], %[s5]\n\t"
      "movq %[s4], 104(%[t])\n\t"
      "movq %[s5], 112(%[t])\n\t"
      "movq $0, 0(%[t])\n\t"
      "movq $0, 120(%[t])\n\t"
      : [s0] "=&r"(s0), [s1] "=&r"(s1), [s2] "=&r"(s2), [s3] "=&r"(s3), [s4] "=&r"(s4),
        [s5] "=&r"(s5), [s6] "=&r"(s6), [s7] "=&r"(s7), [lo] "=&r"(lo), [h0] "=&r"(h0),
        [h1] "=&r"(h1)
      : [t] "r"(t), [a] "r"(a)
      : "rdx", "cc", "memory");
}

// t[0 .. len + 8) += (x[0] + x[1] 2^64 + ... + x[7] 2^448) y[0..len), len a positive multiple of
// 8, in the window: each turn adds eight words of t, then the eight rows over eight words of y.
// *pending is added at t[len]; the carry out of t[len + 8) replaces it.
TESSIL_MONT_ADX_INLINE void rows8x(BN_ULONG* t, const BN_ULONG* x, const BN_ULONG* y, size_t len,
                                   BN_ULONG* pending) {
  u64 w0, w1, w2, w3, w4, w5, w6, w7, h, lo;
  u64 saved = 0;
  u64 pend = *pending;
  size_t blocks = len / 8;
  u64 m[8];  // on the stack, where the operands need no register
  tessil_memcpy(m, x, sizeof(m));
  __asm__ volatile(
      "xorl %k[w0], %k[w0]\n\t"
      "xorl %k[w1], %k[w1]\n\t"
      "xorl %k[w2], %k[w2]\n\t"
      "xorl %k[w3], %k[w3]\n\t"
      "xorl %k[w4], %k[w4]\n\t"
      "xorl %k[w5], %k[w5]\n\t"
      "xorl %k[w6], %k[w6]\n\t"
      "xorl %k[w7], %k[w7]\n\t"
      TESSIL_WINDOW_TURNS
      TESSIL_WINDOW_TOP
      : TESSIL_WINDOW_OPERANDS(y)
      : [m0] "m"(m[0]), [m1] "m"(m[1]), [m2] "m"(m[2]), [m3] "m"(m[3]), [m4] "m"(m[4]),
        [m5] "m"(m[5]), [m6] "m"(m[6]), [m7] "m"(m[7])
      : "rdx", "cc", "memory");
  *pending = pend;
  TESSIL_cleanse(m, sizeof(m));
}

}  // namespace

TESSIL_MONT_ADX int bn_mulx4x_mont(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp,
                                   const BN_ULONG* np, const BN_ULONG* n0, size_t num) {
  TESSIL_CHECK(bn_mul4x_mont_capable(num) && num <= BN_MONTGOMERY_MAX_WORDS);
  BN_ULONG buf[BN_MONTGOMERY_MAX_WORDS + 2];
  BN_ULONG* t = buf + 1;
  mont_productx(t, ap, [bp](size_t i) { return bp[i]; }, np, n0[0], num);
  full_correctionx(rp, t, t[num], np, num);
  TESSIL_cleanse(buf, sizeof(BN_ULONG) * (num + 2));
  return 1;
}

TESSIL_MONT_ADX void bn_mont_full_correctionx(BN_ULONG* r, const BN_ULONG* t, BN_ULONG top,
                                              const BN_ULONG* np, size_t num) {
  full_correctionx(r, t, top, np, num);
}

TESSIL_MONT_ADX void bn_sqrx8x_internal(BN_ULONG* t, const BN_ULONG* ap, size_t num) {
  TESSIL_CHECK(num >= 8 && num % 8 == 0);
  // The cross products a[i] a[j] (i < j), each once, by groups of eight words: first the products
  // inside each group, below 2^1024 and so alone in their sixteen words at t[2 i..], which they
  // fill; then each group times the words above it, eight rows at once, the carry out of one
  // group's top going to the next group's (the last group's is at t[2 num - 8], and below 2^64
  // there).
  for (size_t i = 0; i < num; i += 8) {
    cross8x(t + 2 * i, ap + i);
  }
  BN_ULONG pending = 0;
  for (size_t i = 0; i + 8 < num; i += 8) {
    rows8x(t + 2 * i + 8, ap + i, ap + i + 8, num - i - 8, &pending);
  }
  BN_ULONG carry = pending;
  for (size_t j = 2 * num - 8; j < 2 * num; j++) {
    carry = bn_add_with_carry(t[j], carry, 0, &t[j]);
  }
  // Doubling and the squares of the diagonal in one pass, eight words of a per turn: ADOX adds
  // each word to itself (the doubling, the top bit going to the next word), ADCX adds the
  // squares' words. JRCXZ, JMP and LEA leave both flags alone (num / 8 is at least one).
#define TESSIL_SQR_DIAGONAL(i)              \
  "movq 8*" #i "(%[a]), %%rdx\n\t"          \
  "mulx %%rdx, %[lo], %[hi]\n\t"            \
  "movq 16*" #i "(%[t]), %[w0]\n\t"         \
  "movq 16*" #i "+8(%[t]), %[w1]\n\t"       \
  "adox %[w0], %[w0]\n\t"                   \
  "adox %[w1], %[w1]\n\t"                   \
  "adcx %[lo], %[w0]\n\t"                   \
  "adcx %[hi], %[w1]\n\t"                   \
  "movq %[w0], 16*" #i "(%[t])\n\t"         \
  "movq %[w1], 16*" #i "+8(%[t])\n\t"
  u64 lo, hi, w0, w1;
  size_t turns = num / 8;
  __asm__ volatile(
      "xorl %k[lo], %k[lo]\n\t"  // CF = OF = 0
      "1:\n\t"
      TESSIL_SQR_DIAGONAL(0)
      TESSIL_SQR_DIAGONAL(1)
      TESSIL_SQR_DIAGONAL(2)
      TESSIL_SQR_DIAGONAL(3)
      TESSIL_SQR_DIAGONAL(4)
      TESSIL_SQR_DIAGONAL(5)
      TESSIL_SQR_DIAGONAL(6)
      TESSIL_SQR_DIAGONAL(7)
      "leaq 64(%[a]), %[a]\n\t"
      "leaq 128(%[t]), %[t]\n\t"
      "leaq -1(%%rcx), %%rcx\n\t"
      "jrcxz 2f\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      : [lo] "=&r"(lo), [hi] "=&r"(hi), [w0] "=&r"(w0), [w1] "=&r"(w1), [t] "+r"(t),
        [a] "+r"(ap), "+c"(turns)
      :
      : "rdx", "cc", "memory");
#undef TESSIL_SQR_DIAGONAL
}

namespace {

// Eight reduction steps on t[0 .. num + 8): t += (m_0 + m_1 2^64 + ... + m_7 2^448) N with the m_k
// chosen so that t[0..8) become zero; num a multiple of 8. *pending is a carry (a small number)
// into t[num] from the eight steps before, added here; the carry out of t[num + 8) replaces it
// (the next eight steps add it to their t[num]), so nothing ripples into the words above.
TESSIL_MONT_ADX_INLINE void redc8x(BN_ULONG* t, const BN_ULONG* np, BN_ULONG n0, size_t num,
                                   BN_ULONG* pending) {
  u64 w0, w1, w2, w3, w4, w5, w6, w7, h, lo;
  u64 m[8];
  u64 saved = 0;
  u64 pend = *pending;
  size_t blocks = num / 8 - 1;
  __asm__ volatile(
      TESSIL_REDC_LOAD_SEVEN
      "movq 56(%[t]), %[w7]\n\t"
      TESSIL_REDC_EIGHT(TESSIL_REDC_FIRST)
      "leaq 64(%[t]), %[t]\n\t"
      "leaq 64(%[n]), %[n]\n\t"
      "cmpq $0, %[blocks]\n\t"
      "je 2f\n\t"
      TESSIL_WINDOW_TURNS
      "2:\n\t"
      // The top eight words: t[num .. num + 8) and the pending carry.
      TESSIL_WINDOW_TOP
      : TESSIL_WINDOW_OPERANDS(np), [m0] "=m"(m[0]), [m1] "=m"(m[1]), [m2] "=m"(m[2]),
        [m3] "=m"(m[3]), [m4] "=m"(m[4]), [m5] "=m"(m[5]), [m6] "=m"(m[6]), [m7] "=m"(m[7])
      : [n0] "m"(n0)
      : "rdx", "cc", "memory");
  *pending = pend;
  TESSIL_cleanse(m, sizeof(m));
}

// The reduction of a 32-word t by a 16-word N in sixteen steps of sixteen products each, so that
// the serial part of a step (m = t[k] n0, then its first products) overlaps the rest of the step's
// products instead of waiting for them. Step k adds m N at word k: words k .. k + 7 of the sum
// are in seven registers (word k becomes zero and leaves them, word k + 7 comes in from memory),
// words k + 8 .. k + 15 are added in memory, and word k + 16 is written there fresh. Words below
// 16 are in place; word p >= 16 goes to t[p - 16] (the address 8 ((p) & 15)), which no later step
// reads as the word it was: t[0..7) are in the registers from the start and t[j] (j >= 7) is
// taken in at step j - 7, before step j writes word j + 16 over it. The square's top half
// t[16..32) is untouched until the end, where it is added to words 16..31 of the sum.
#define TESSIL_REDC16_WORD(k, j, hcur, hprev)          \
  "mulx 8*" #j "(%[n]), %[lo], %[" #hcur "]\n\t"       \
  "adcx 8*((" #k "+" #j ")&15)(%[t]), %[lo]\n\t"       \
  "adox %[" #hprev "], %[lo]\n\t"                      \
  "movq %[lo], 8*((" #k "+" #j ")&15)(%[t])\n\t"

#define TESSIL_REDC16_STEP(k, w0, w1, w2, w3, w4, w5, w6) \
  TESSIL_REDC_M(w0)                                     \
  TESSIL_REDC_LOW(w0)                                   \
  TESSIL_REDC_SIX(w0, w1, w2, w3, w4, w5, w6)           \
  "movq 8*((" #k "+7)&15)(%[t]), %[" #w0 "]\n\t"        \
  "mulx 56(%[n]), %[lo], %[g]\n\t"                      \
  "adcx %[lo], %[" #w0 "]\n\t"                          \
  "adox %[h], %[" #w0 "]\n\t"                           \
  TESSIL_REDC16_WORD(k, 8, h, g)                        \
  TESSIL_REDC16_WORD(k, 9, g, h)                        \
  TESSIL_REDC16_WORD(k, 10, h, g)                       \
  TESSIL_REDC16_WORD(k, 11, g, h)                       \
  TESSIL_REDC16_WORD(k, 12, h, g)                       \
  TESSIL_REDC16_WORD(k, 13, g, h)                       \
  TESSIL_REDC16_WORD(k, 14, h, g)                       \
  TESSIL_REDC16_WORD(k, 15, g, h)                       \
  "movl $0, %k[lo]\n\t"                                 \
  "adcx %[lo], %[g]\n\t"                                \
  "adox %[lo], %[g]\n\t"                                \
  "movq %[g], 8*((" #k "+16)&15)(%[t])\n\t"

// Word p (23 <= p < 32) of the result: the sum's word, at t[p - 16], plus the square's, in one
// carry chain.
#define TESSIL_REDC16_TOP(p)                            \
  "movq 8*(" #p "-16)(%[t]), %[lo]\n\t"                 \
  "adcq 8*" #p "(%[t]), %[lo]\n\t"                      \
  "movq %[lo], 8*" #p "(%[t])\n\t"

// t[16..32) = (t + m N) / 2^1024 with m such that t + m N is a multiple of 2^1024; returns the
// carry out of t[31], 0 or 1 (the quotient is below 2^1024 + N).
TESSIL_MONT_ADX_INLINE BN_ULONG redc16x(BN_ULONG* t, const BN_ULONG* np, BN_ULONG n0) {
  u64 w0, w1, w2, w3, w4, w5, w6, lo, h, g;
  __asm__ volatile(
      TESSIL_REDC_LOAD_SEVEN
      TESSIL_REDC16_STEP(0, w0, w1, w2, w3, w4, w5, w6)
      TESSIL_REDC16_STEP(1, w1, w2, w3, w4, w5, w6, w0)
      TESSIL_REDC16_STEP(2, w2, w3, w4, w5, w6, w0, w1)
      TESSIL_REDC16_STEP(3, w3, w4, w5, w6, w0, w1, w2)
      TESSIL_REDC16_STEP(4, w4, w5, w6, w0, w1, w2, w3)
      TESSIL_REDC16_STEP(5, w5, w6, w0, w1, w2, w3, w4)
      TESSIL_REDC16_STEP(6, w6, w0, w1, w2, w3, w4, w5)
      TESSIL_REDC16_STEP(7, w0, w1, w2, w3, w4, w5, w6)
      TESSIL_REDC16_STEP(8, w1, w2, w3, w4, w5, w6, w0)
      TESSIL_REDC16_STEP(9, w2, w3, w4, w5, w6, w0, w1)
      TESSIL_REDC16_STEP(10, w3, w4, w5, w6, w0, w1, w2)
      TESSIL_REDC16_STEP(11, w4, w5, w6, w0, w1, w2, w3)
      TESSIL_REDC16_STEP(12, w5, w6, w0, w1, w2, w3, w4)
      TESSIL_REDC16_STEP(13, w6, w0, w1, w2, w3, w4, w5)
      TESSIL_REDC16_STEP(14, w0, w1, w2, w3, w4, w5, w6)
      TESSIL_REDC16_STEP(15, w1, w2, w3, w4, w5, w6, w0)
      // Words 16..22 are in w2 .. w6, w0, w1; words 23..31 at t[7..16).
      "addq 128(%[t]), %[w2]\n\t"
      "adcq 136(%[t]), %[w3]\n\t"
      "adcq 144(%[t]), %[w4]\n\t"
      "adcq 152(%[t]), %[w5]\n\t"
      "adcq 160(%[t]), %[w6]\n\t"
      "adcq 168(%[t]), %[w0]\n\t"
      "adcq 176(%[t]), %[w1]\n\t"
      TESSIL_REDC16_TOP(23)
      TESSIL_REDC16_TOP(24)
      TESSIL_REDC16_TOP(25)
      TESSIL_REDC16_TOP(26)
      TESSIL_REDC16_TOP(27)
      TESSIL_REDC16_TOP(28)
      TESSIL_REDC16_TOP(29)
      TESSIL_REDC16_TOP(30)
      TESSIL_REDC16_TOP(31)
      "movq %[w2], 128(%[t])\n\t"
      "movq %[w3], 136(%[t])\n\t"
      "movq %[w4], 144(%[t])\n\t"
      "movq %[w5], 152(%[t])\n\t"
      "movq %[w6], 160(%[t])\n\t"
      "movq %[w0], 168(%[t])\n\t"
      "movq %[w1], 176(%[t])\n\t"
      "movl $0, %k[lo]\n\t"
      "adcq $0, %[lo]\n\t"
      : [w0] "=&r"(w0), [w1] "=&r"(w1), [w2] "=&r"(w2), [w3] "=&r"(w3), [w4] "=&r"(w4),
        [w5] "=&r"(w5), [w6] "=&r"(w6), [lo] "=&r"(lo), [h] "=&r"(h), [g] "=&r"(g)
      : [t] "r"(t), [n] "r"(np), [n0] "rm"(n0)
      : "rdx", "cc", "memory");
  return lo;
}

#undef TESSIL_REDC16_WORD
#undef TESSIL_REDC16_STEP
#undef TESSIL_REDC16_TOP

#undef TESSIL_REDC_SIX
#undef TESSIL_REDC_PRODUCTS
#undef TESSIL_REDC_M
#undef TESSIL_REDC_LOW
#undef TESSIL_REDC_LOAD_SEVEN
#undef TESSIL_REDC_FIRST
#undef TESSIL_REDC_NEXT
#undef TESSIL_REDC_EIGHT
#undef TESSIL_REDC_ADD_T
#undef TESSIL_WINDOW_TOP
#undef TESSIL_WINDOW_TURNS
#undef TESSIL_WINDOW_OPERANDS

}  // namespace

TESSIL_MONT_ADX BN_ULONG bn_sqrx8x_reduction(BN_ULONG* t, const BN_ULONG* np, BN_ULONG n0,
                                             size_t num) {
  TESSIL_CHECK(num >= 8 && num % 8 == 0);
  if (num == 16) {
    return redc16x(t, np, n0);
  }
  BN_ULONG carry = 0;
  for (size_t i = 0; i < num; i += 8) {
    redc8x(t + i, np, n0, num, &carry);
  }
  return carry;
}

TESSIL_MONT_ADX void bn_mulx4x_mont_gather5(BN_ULONG* rp, const BN_ULONG* ap,
                                            const BN_ULONG* table, const BN_ULONG* np,
                                            const BN_ULONG* n0, size_t num, size_t power) {
  TESSIL_CHECK(num >= 8 && num % 8 == 0 && num <= BN_MONTGOMERY_MAX_WORDS);
  BN_ULONG buf[BN_MONTGOMERY_MAX_WORDS + 2];
  BN_ULONG* t = buf + 1;
  bn_gather_masks masks;
  bn_gather_masks_init(&masks, power);
  mont_productx(
      t, ap, [table, &masks](size_t i) { return bn_gather_row(table, i, &masks); }, np, n0[0],
      num);
  // Subtract N when the result carried out or its top word is above N's.
  const BN_ULONG mask = (0 - t[num]) | constant_time_lt_w(np[num - 1], t[num - 1]);
  partial_correctionx(rp, t, mask, np, num);
  TESSIL_cleanse(&masks, sizeof(masks));
  TESSIL_cleanse(buf, sizeof(BN_ULONG) * (num + 2));
}

TESSIL_MONT_ADX void bn_powerx5(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* table,
                                const BN_ULONG* np, const BN_ULONG* n0, size_t num,
                                size_t power) {
  TESSIL_CHECK(num >= 8 && num % 8 == 0 && num <= BN_MONTGOMERY_MAX_WORDS);
  BN_ULONG t[2 * BN_MONTGOMERY_MAX_WORDS];
  const BN_ULONG* in = ap;
  for (int k = 0; k < 5; k++) {
    bn_sqrx8x_internal(t, in, num);
    const BN_ULONG carry = bn_sqrx8x_reduction(t, np, n0[0], num);
    // Subtract N when the square carried out of its top word.
    partial_correctionx(rp, t + num, 0 - carry, np, num);
    in = rp;
  }
  TESSIL_cleanse(t, sizeof(BN_ULONG) * 2 * num);
  bn_mulx4x_mont_gather5(rp, rp, table, np, n0, num, power);
}

TESSIL_END_NAMESPACE
