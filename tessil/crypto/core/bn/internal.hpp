#pragma once
// The word-array side of the number code: growth and width, word copies and selects, the
// constant-time comparisons, byte conversions, the pool's layout, pooled widths and the
// random-range helpers. Word arrays are least significant word first; the `_words` functions
// work on raw arrays of the length they are given.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/stack/stack.hpp"

TESSIL_BEGIN_NAMESPACE

// ---- growth and width ----

// Room for `words` words (the words above the width zero when the array is new); fails with
// BN_R_BIGNUM_TOO_LONG beyond BN_MAX_WORDS and BN_R_EXPAND_ON_STATIC_BIGNUM_DATA on static data.
int bn_wexpand(BIGNUM* bn, size_t words);
// Room for `bits` bits.
int bn_expand(BIGNUM* bn, size_t bits);
// Gives the value exactly `words` words: dropped words must be zero (else BN_R_BIGNUM_TOO_LONG,
// nothing changed), new ones are zeroed.
int bn_resize_words(BIGNUM* bn, size_t words);
// 1 when every word at index `num` and above is zero; all of them are read.
int bn_fits_in_words(const BIGNUM* bn, size_t num);
// The value in exactly `num` words; refuses a negative number and one that does not fit.
int bn_copy_words(BN_ULONG* out, size_t num, const BIGNUM* bn);
// Variable time.
int bn_minimal_width(const BIGNUM* bn);
void bn_set_minimal_width(BIGNUM* bn);
// r[i] = mask ? a[i] : b[i] for an all-ones or all-zero mask; r may be a or b.
void bn_select_words(BN_ULONG* r, BN_ULONG mask, const BN_ULONG* a, const BN_ULONG* b, size_t num);
// The value of `num` words (the source may overlap d), non-negative.
int bn_set_words(BIGNUM* bn, const BN_ULONG* words, size_t num);
// Points the number at the caller's array, which must outlive it; nothing is copied.
void bn_set_static_words(BIGNUM* bn, const BN_ULONG* words, size_t num);

// ---- constant-time comparisons ----

// -1, 0 or 1 for two unsigned arrays of any lengths, in time that depends only on the lengths.
int bn_cmp_words_consttime(const BN_ULONG* a, size_t a_len, const BN_ULONG* b, size_t b_len);
// 1 when the len-word array a is below b.
int bn_less_than_words(const BN_ULONG* a, const BN_ULONG* b, size_t len);
// All ones when a (len words) is below the single word b.
BN_ULONG bn_less_than_word_mask(const BN_ULONG* a, size_t len, BN_ULONG b);

// ---- bytes ----

// 1 when the bytes of the word array at byte index `len` and above are all zero; every one is
// read.
int bn_fits_in_bytes(const BN_ULONG* words, size_t num_words, size_t len);
// in_len big-endian bytes into exactly out_len words (in_len <= 8 out_len, else the process
// ends).
void bn_big_endian_to_words(BN_ULONG* out, size_t out_len, const uint8_t* in, size_t in_len);
// The value of in_len words as exactly out_len big-endian bytes; a value that does not fit
// ends the process.
void bn_words_to_big_endian(uint8_t* out, size_t out_len, const BN_ULONG* in, size_t in_len);
void bn_assert_fits_in_bytes(const BIGNUM* bn, size_t num);

// ---- the pool ----

struct bignum_ctx_stack {
  size_t* indexes;  // for each open frame, `used` when it was opened
  size_t depth;
  size_t size;
};
using BN_STACK = bignum_ctx_stack;

struct bignum_ctx {
  OPENSSL_STACK* bignums;  // every number the pool made, in order; null until needed
  BN_STACK stack;
  size_t used;
  uint8_t error;        // latched by the first failure
  uint8_t defer_error;  // a failed start whose error the next get queues
};

// A pooled number of exactly `width` words, non-negative, its value unset.
BIGNUM* bn_scratch_space_from_ctx(size_t width, BN_CTX* ctx);
// bn itself when it is at least `width` wide (its value must fit `width` words), else a pooled
// copy of exactly `width` words.
const BIGNUM* bn_resized_from_ctx(const BIGNUM* bn, size_t width, BN_CTX* ctx);

// ---- word arithmetic ----

// One step of a carry (or borrow) chain: *out = a + b + carry (a - b - borrow); the carry or
// borrow out is 0 or 1. Base x86-64 instructions, no branch.
inline BN_ULONG bn_add_with_carry(BN_ULONG a, BN_ULONG b, BN_ULONG carry, BN_ULONG* out) {
  unsigned long long r;
  const unsigned char c = _addcarry_u64(static_cast<unsigned char>(carry), a, b, &r);
  *out = r;
  return c;
}
inline BN_ULONG bn_sub_with_borrow(BN_ULONG a, BN_ULONG b, BN_ULONG borrow, BN_ULONG* out) {
  unsigned long long r;
  const unsigned char c = _subborrow_u64(static_cast<unsigned char>(borrow), a, b, &r);
  *out = r;
  return c;
}
// The full product of two words.
inline void bn_mul_wide(BN_ULONG a, BN_ULONG b, BN_ULONG* lo, BN_ULONG* hi) {
  const unsigned __int128 t = static_cast<unsigned __int128>(a) * b;
  *lo = static_cast<BN_ULONG>(t);
  *hi = static_cast<BN_ULONG>(t >> 64);
}

// Ends the process unless `v`, a value computed from secret words, is zero. On every run that
// keeps the invariant the branch goes the same way; the constant-time memcheck run is told so
// (memcheck.supp), which is why the test lives in a function of its own.
__attribute__((noinline)) void bn_check_secret_zero(BN_ULONG v, const char* what);

// Word kernels, constant time. rp[0..num) += ap[0..num) * w (or = ap * w), returning the carry
// word.
BN_ULONG bn_mul_add_words(BN_ULONG* rp, const BN_ULONG* ap, size_t num, BN_ULONG w);
BN_ULONG bn_mul_words(BN_ULONG* rp, const BN_ULONG* ap, size_t num, BN_ULONG w);
// r[2i], r[2i + 1] = a[i]^2 (no cross products).
void bn_sqr_words(BN_ULONG* r, const BN_ULONG* a, size_t num);
// rp = ap + bp and rp = ap - bp over n words, returning the carry or borrow; rp may be ap or bp.
BN_ULONG bn_add_words(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, size_t n);
BN_ULONG bn_sub_words(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, size_t n);
// Column-wise products: r[0..16) = a[0..8) * b[0..8), a[0..8)^2, and r[0..8) = a[0..4)^2. r
// must not overlap the inputs.
void bn_mul_comba8(BN_ULONG r[16], const BN_ULONG a[8], const BN_ULONG b[8]);
void bn_sqr_comba8(BN_ULONG r[16], const BN_ULONG a[8]);
void bn_sqr_comba4(BN_ULONG r[8], const BN_ULONG a[4]);

// r = a - b over arrays of unequal length: cl common words, then -dl further words of b (dl < 0)
// or dl further words of a (dl > 0). Returns the borrow.
BN_ULONG bn_sub_part_words(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, int cl, int dl);
// Schoolbook product into na + nb words and square of n >= 1 words into 2n (tmp: 2n words); r
// must not overlap the inputs.
void bn_mul_normal(BN_ULONG* r, const BN_ULONG* a, size_t na, const BN_ULONG* b, size_t nb);
void bn_sqr_normal(BN_ULONG* r, const BN_ULONG* a, size_t n, BN_ULONG* tmp);
// Karatsuba. bn_mul_recursive: n2 a power of two, -8 <= dna, dnb <= 0, a of n2 + dna words, b
// of n2 + dnb, r of 2 n2 words, t of 4 n2. bn_mul_part_recursive: n a power of two (16 or
// more), 0 <= tna, tnb < n, |tna - tnb| <= 1, r of 4n words, t of 8n. bn_sqr_recursive: n2 a
// power of two, r of 2 n2 words, t of 4 n2.
void bn_mul_recursive(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, int n2, int dna, int dnb,
                      BN_ULONG* t);
void bn_mul_part_recursive(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, int n, int tna,
                           int tnb, BN_ULONG* t);
void bn_sqr_recursive(BN_ULONG* r, const BN_ULONG* a, int n2, BN_ULONG* t);
// Fixed-size products for the small Montgomery forms: num_r must be num_a + num_b (and for the
// square 2 num_a with num_a <= 9), else the process ends.
void bn_mul_small(BN_ULONG* r, size_t num_r, const BN_ULONG* a, size_t num_a, const BN_ULONG* b,
                  size_t num_b);
void bn_sqr_small(BN_ULONG* r, size_t num_r, const BN_ULONG* a, size_t num_a);

// r = |a| + |b| with width max(width) + 1, not trimmed; the sign field is left to the caller.
int bn_uadd_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b);
// r = |a| - |b| with a's width, non-negative; BN_R_ARG2_LT_ARG3 when |a| < |b|.
int bn_usub_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b);
// r = a * b of width exactly width(a) + width(b), for non-negative a and b.
int bn_mul_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx);
// r = a^2 of width exactly 2 width(a), non-negative.
int bn_sqr_consttime(BIGNUM* r, const BIGNUM* a, BN_CTX* ctx);
// r = |a - b| for non-negative a and b, of the larger width; the sign field is not written.
int bn_abs_sub_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx);

// ---- shifts, division and modular reduction ----

// r = a >> shift over exactly num words, for any shift; r may be a. Time depends on num and
// shift only.
void bn_rshift_words(BN_ULONG* r, const BN_ULONG* a, unsigned shift, size_t num);
void bn_rshift1_words(BN_ULONG* r, const BN_ULONG* a, size_t num);
// r = a >> n in time independent of a and n (n below 64 width(a)); r keeps a's width.
int bn_rshift_secret_shift(BIGNUM* r, const BIGNUM* a, unsigned n, BN_CTX* ctx);
int bn_is_bit_set_words(const BN_ULONG* a, size_t num, size_t bit);
// Quotient (width(numerator) words) and remainder (width(divisor) words) of non-negative
// numbers in time that depends only on the widths and divisor_min_bits, a public lower bound
// on the divisor's bit length (0 if none is known; a wrong bound ends the process). Either
// output may be null or an input.
int bn_div_consttime(BIGNUM* quotient, BIGNUM* remainder, const BIGNUM* numerator,
                     const BIGNUM* divisor, unsigned divisor_min_bits, BN_CTX* ctx);
// r = V mod m for V = carry 2^(64 num) + a < 2m (r must not be a; in place over r with tmp of
// num words). Returns all ones when V was already below m, 0 when m was subtracted.
BN_ULONG bn_reduce_once(BN_ULONG* r, const BN_ULONG* a, BN_ULONG carry, const BN_ULONG* m,
                        size_t num);
BN_ULONG bn_reduce_once_in_place(BN_ULONG* r, BN_ULONG carry, const BN_ULONG* m, BN_ULONG* tmp,
                                 size_t num);
// r = (a + b) mod m and (a - b) mod m over num words for a, b < m; r may be a or b.
void bn_mod_add_words(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, const BN_ULONG* m,
                      BN_ULONG* tmp, size_t num);
void bn_mod_sub_words(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, const BN_ULONG* m,
                      BN_ULONG* tmp, size_t num);
// The same on numbers of the modulus's width (0 <= a, b < m); the result has width(m).
int bn_mod_add_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m,
                         BN_CTX* ctx);
int bn_mod_sub_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m,
                         BN_CTX* ctx);
// r = a 2^n mod m for 0 <= a < m and a public n >= 0.
int bn_mod_lshift_consttime(BIGNUM* r, const BIGNUM* a, int n, const BIGNUM* m, BN_CTX* ctx);
int bn_mod_lshift1_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* m, BN_CTX* ctx);
// |bn| mod d in time independent of bn (d is public); 0 for d = 0 or 1.
uint16_t bn_mod_u16_consttime(const BIGNUM* bn, uint16_t d);

// ---- Montgomery arithmetic ----

// For a context embedded in another object.
void bn_mont_ctx_init(BN_MONT_CTX* mont);
void bn_mont_ctx_cleanup(BN_MONT_CTX* mont);
int bn_mont_ctx_set_N_and_n0(BN_MONT_CTX* mont, const BIGNUM* mod);
int bn_mont_ctx_set_RR_consttime(BN_MONT_CTX* mont, BN_CTX* ctx);
// -N^-1 mod 2^64 for an odd N, in fixed time.
BN_ULONG bn_mont_n0(const BIGNUM* n);
// Reduces t (consumed) into ret: t R^-1 mod N for t < N R.
int BN_from_montgomery_word(BIGNUM* ret, BIGNUM* t, const BN_MONT_CTX* mont);
// r = R mod N, width(N) words.
int bn_one_to_montgomery(BIGNUM* r, const BN_MONT_CTX* mont, BN_CTX* ctx);
int bn_less_than_montgomery_R(const BIGNUM* bn, const BN_MONT_CTX* mont);
// r (num_r = n words) = a R^-1 reduced once, for a of num_a = 2n words (destroyed); other sizes
// fail with ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED.
int bn_from_montgomery_in_place(BN_ULONG* r, size_t num_r, BN_ULONG* a, size_t num_a,
                                const BN_MONT_CTX* mont);
// rp = ap bp R^-1 mod N through the kernel the processor allows; num >= 2; returns 1.
int bn_mul_mont(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np,
                const BN_ULONG* n0, size_t num);
// The fixed-size forms: num = width(N) <= 9 (else the process ends).
void bn_mod_mul_montgomery_small(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, size_t num,
                                 const BN_MONT_CTX* mont);
void bn_to_montgomery_small(BN_ULONG* r, const BN_ULONG* a, size_t num, const BN_MONT_CTX* mont);
void bn_from_montgomery_small(BN_ULONG* r, size_t num_r, const BN_ULONG* a, size_t num_a,
                              const BN_MONT_CTX* mont);

// The fixed-size exponentiations (num = width(N) <= 9, num_p < 2^58, else the process ends): r =
// a^p with a and r in Montgomery form, variable time in p only (a zero p gives R mod N); and r
// = a^(N - 2), the inverse of a modulo a prime N (0 for a = 0). r may be a.
void bn_mod_exp_mont_small(BN_ULONG* r, const BN_ULONG* a, size_t num, const BN_ULONG* p,
                           size_t num_p, const BN_MONT_CTX* mont);
void bn_mod_inverse0_prime_mont_small(BN_ULONG* r, const BN_ULONG* a, size_t num,
                                      const BN_MONT_CTX* mont);

// ---- number theory ----

// gcd(|x|, |y|) = r 2^out_shift with r odd (unless both are zero), r of the larger input width,
// in time that depends only on the widths.
int bn_gcd_consttime(BIGNUM* r, unsigned* out_shift, const BIGNUM* x, const BIGNUM* y,
                     BN_CTX* ctx);
// *out_relatively_prime = 1 when gcd(x, y) = 1 (0 for two zeros).
int bn_is_relatively_prime(int* out_relatively_prime, const BIGNUM* x, const BIGNUM* y,
                           BN_CTX* ctx);
// r = lcm(a, b) in constant time.
int bn_lcm_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx);
// r = a^-1 mod n for 0 <= a < n, n odd or even, in time that depends only on the widths (both
// may be secret). *out_no_inverse as for BN_mod_inverse_odd.
int bn_mod_inverse_consttime(BIGNUM* r, int* out_no_inverse, const BIGNUM* a, const BIGNUM* n,
                             BN_CTX* ctx);
// out = a^(p - 2) mod p with the context of p: variable time in the exponent, and constant time
// for secret primes.
int bn_mod_inverse_prime(BIGNUM* out, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx,
                         const BN_MONT_CTX* mont_p);
int bn_mod_inverse_secret_prime(BIGNUM* out, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx,
                                const BN_MONT_CTX* mont_p);
// The Jacobi symbol (a/b): -1, 0 or 1, or -2 on error (b even or negative). Variable time.
int bn_jacobi(const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx);

// 1 when a trial prime other than bn itself divides the odd bn.
int bn_odd_number_is_obviously_composite(const BIGNUM* bn);
// The state of the constant-time Miller-Rabin test of w (numbers from the caller's frame).
struct BN_MILLER_RABIN {
  BIGNUM* w1;        // w - 1
  BIGNUM* m;         // w - 1 = m 2^a, m odd
  BIGNUM* one_mont;  // 1 in Montgomery form
  BIGNUM* w1_mont;   // w - 1 in Montgomery form
  int w_bits;
  int a;
};
int bn_miller_rabin_init(BN_MILLER_RABIN* miller_rabin, const BN_MONT_CTX* mont, BN_CTX* ctx);
// One round with witness b: *out_is_possibly_prime = 0 when b proves w composite.
int bn_miller_rabin_iteration(const BN_MILLER_RABIN* miller_rabin, int* out_is_possibly_prime,
                              const BIGNUM* b, const BN_MONT_CTX* mont, BN_CTX* ctx);

// Which method a product or square took (for the tests: a test binary may define the hook; j is
// the Karatsuba size, 0 otherwise).
enum class bn_mul_path {
  kMulComba8,
  kMulRecursive,
  kMulPartRecursive,
  kMulNormal,
  kSqrComba4,
  kSqrComba8,
  kSqrNormalStack,
  kSqrRecursive,
  kSqrNormal,
  kMontNohw,
  kMont4x,
  kMontX4x,
  kMontSqr8x,
  kMontSqrx8x,
};
__attribute__((weak)) void bn_mul_path_for_testing(bn_mul_path path, int j);
inline void bn_note_mul_path(bn_mul_path path, int j) {
  if (bn_mul_path_for_testing != nullptr) {
    bn_mul_path_for_testing(path, j);
  }
}

// A value derived from secrets that the algorithm makes public on purpose (an entry check, a
// loop's exit test). A test binary may define the hook to tell the constant-time memcheck run.
__attribute__((weak)) void bn_declassify_for_testing(const void* p, size_t len);
inline void bn_declassify(const void* p, size_t len) {
  if (bn_declassify_for_testing != nullptr) {
    bn_declassify_for_testing(p, len);
  }
}

// A value the algorithm draws as a secret of its own (a signing nonce). A test binary may define
// the hook to mark it secret for the constant-time memcheck run.
__attribute__((weak)) void bn_secret_for_testing(const void* p, size_t len);
inline void bn_secret(const void* p, size_t len) {
  if (bn_secret_for_testing != nullptr) {
    bn_secret_for_testing(p, len);
  }
}

// The first address at or above `ptr` that is a multiple of `alignment` (a power of two).
inline void* align_pointer(void* ptr, size_t alignment) {
  const uintptr_t a = static_cast<uintptr_t>(alignment);
  return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(ptr) + a - 1) & ~(a - 1));
}

// ---- random ranges ----

// The significant word count of the maximum and the mask of its top word; an empty range fails
// with BN_R_INVALID_RANGE.
int bn_range_to_mask(size_t* out_words, BN_ULONG* out_mask, BN_ULONG min_inclusive,
                     const BN_ULONG* max_exclusive, size_t len);
// 1 when min_inclusive <= a < max_exclusive, in time independent of a and max_exclusive.
int bn_in_range_words(const BN_ULONG* a, BN_ULONG min_inclusive, const BN_ULONG* max_exclusive,
                      size_t len);
// A uniform value in the range by rejection sampling (at most 99 draws, else
// BN_R_TOO_MANY_ITERATIONS), each draw mixing in the 32 bytes of additional data.
int bn_rand_range_words(BN_ULONG* out, BN_ULONG min_inclusive, const BN_ULONG* max_exclusive,
                        size_t len, const uint8_t additional_data[32]);
// A value in the range from one draw; *out_is_uniform (secret) says whether it is the uniform
// draw or the in-range fallback made from it by masks.
int bn_rand_secret_range(BIGNUM* r, int* out_is_uniform, BN_ULONG min_inclusive,
                         const BIGNUM* max_exclusive);

// A test binary may define this to stand in for the random source of the number code: it
// fills `buf` and returns true, or returns false to leave the draw to the generator.
__attribute__((weak)) bool bn_rand_bytes_for_testing(uint8_t* buf, size_t len);

TESSIL_END_NAMESPACE
