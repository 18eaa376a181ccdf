#pragma once
// The word-array side of the number code: growth and width, word copies and selects, the
// constant-time comparisons, byte conversions, the pool's layout, pooled widths and the
// random-range helpers. Word arrays are least significant word first; the `_words` functions
// work on raw arrays of the length they are given.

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
