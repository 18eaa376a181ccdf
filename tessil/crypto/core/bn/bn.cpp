// The number object: lifetime, growth and width, copies, small values, bit counts and the
// comparisons.
#include "tessil/crypto/core/bn/bn.hpp"

#include <cstring>

#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// Has static storage because kValueOne points at it. The static-data flag there keeps BN_free from
// releasing this word and makes bn_wexpand refuse to grow past it.
const BN_ULONG kOneWord = 1;
// Constant-initialised, so it exists before any code runs and is never written.
const BIGNUM kValueOne = {const_cast<BN_ULONG*>(&kOneWord), 1, 1, 0, BN_FLG_STATIC_DATA};

// Relies on the width never being negative; a negative one would turn into a huge size_t.
size_t width_of(const BIGNUM* bn) { return static_cast<size_t>(bn->width); }

}  // namespace

// The zeroed object is already the number zero: no words, width 0, capacity 0 and no sign. The
// word buffer comes with the first bn_wexpand that needs one.
BIGNUM* BN_new() {
  auto* bn = static_cast<BIGNUM*>(TESSIL_zalloc(sizeof(BIGNUM)));
  if (bn == nullptr) {
    return nullptr;
  }
  bn->flags = BN_FLG_MALLOCED;
  return bn;
}

// For numbers whose storage the caller owns: with no flags set, BN_free releases the words but not
// the object. A number that already holds words must not be passed, as its pointer would be lost.
void BN_init(BIGNUM* bn) { std::memset(bn, 0, sizeof(*bn)); }

void BN_free(BIGNUM* bn) {
  if (bn == nullptr) {
    return;
  }
  // Static words are only borrowed, so they are left to their owner.
  if ((bn->flags & BN_FLG_STATIC_DATA) == 0) {
    TESSIL_free(bn->d);
  }
  if ((bn->flags & BN_FLG_MALLOCED) != 0) {
    TESSIL_free(bn);
  } else {
    bn->d = nullptr;
  }
}

// Releasing always wipes.
void BN_clear_free(BIGNUM* bn) { BN_free(bn); }

BIGNUM* BN_copy(BIGNUM* dest, const BIGNUM* src) {
  if (dest == src) {
    return dest;
  }
  // Room is made for the full width of src, zero top words included, so the copy has the same
  // width. The flags are not copied, so a duplicate of a static number owns its words.
  if (!bn_wexpand(dest, width_of(src))) {
    return nullptr;
  }
  tessil_memcpy(dest->d, src->d, sizeof(BN_ULONG) * width_of(src));
  dest->width = src->width;
  dest->neg = src->neg;
  return dest;
}

BIGNUM* BN_dup(const BIGNUM* src) {
  if (src == nullptr) {
    return nullptr;
  }
  BIGNUM* copy = BN_new();
  if (copy == nullptr) {
    return nullptr;
  }
  if (BN_copy(copy, src) == nullptr) {
    BN_free(copy);
    return nullptr;
  }
  return copy;
}

const BIGNUM* BN_value_one() { return &kValueOne; }

// ---- small values ----

void BN_zero(BIGNUM* bn) {
  // Only the width and the sign change. The buffer and its old words stay, so this cannot fail,
  // and words above the width may hold leftovers.
  bn->width = 0;
  bn->neg = 0;
}

int BN_one(BIGNUM* bn) { return BN_set_word(bn, 1); }

int BN_set_word(BIGNUM* bn, BN_ULONG value) {
  if (value == 0) {
    BN_zero(bn);
    return 1;
  }
  if (!bn_wexpand(bn, 1)) {
    return 0;
  }
  bn->d[0] = value;
  bn->width = 1;
  bn->neg = 0;
  return 1;
}

int bn_set_words(BIGNUM* bn, const BN_ULONG* words, size_t num) {
  if (!bn_wexpand(bn, num)) {
    return 0;
  }
  // A number without a buffer has a null d, and memmove must not get a null pointer even for zero
  // bytes.
  if (num != 0) {
    std::memmove(bn->d, words, sizeof(BN_ULONG) * num);
  }
  bn->width = static_cast<int>(num);
  bn->neg = 0;
  return 1;
}

// Borrows the words instead of copying them, so they must outlive bn. The capacity is set to num,
// so any later growth reaches the static-data check in bn_wexpand and fails.
void bn_set_static_words(BIGNUM* bn, const BN_ULONG* words, size_t num) {
  TESSIL_CHECK(num <= BN_MAX_WORDS);
  if ((bn->flags & BN_FLG_STATIC_DATA) == 0) {
    TESSIL_free(bn->d);
  }
  bn->d = const_cast<BN_ULONG*>(words);
  bn->flags |= BN_FLG_STATIC_DATA;
  bn->neg = 0;
  bn->width = static_cast<int>(num);
  bn->dmax = static_cast<int>(num);
}

// ---- growth and width ----

int bn_wexpand(BIGNUM* bn, size_t words) {
  // Compares with the capacity, not the width, so a static number passes as long as its words
  // suffice. The width is left to the caller.
  if (words <= static_cast<size_t>(bn->dmax)) {
    return 1;
  }
  if (words > BN_MAX_WORDS) {
    TESSIL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  if ((bn->flags & BN_FLG_STATIC_DATA) != 0) {
    TESSIL_PUT_ERROR(BN, BN_R_EXPAND_ON_STATIC_BIGNUM_DATA);
    return 0;
  }
  // The new buffer is obtained before the old one is touched, so a failed allocation leaves bn
  // unchanged. After success, pointers taken earlier from bn->d are stale.
  auto* fresh = static_cast<BN_ULONG*>(TESSIL_calloc(words, sizeof(BN_ULONG)));
  if (fresh == nullptr) {
    return 0;
  }
  tessil_memcpy(fresh, bn->d, sizeof(BN_ULONG) * width_of(bn));
  TESSIL_free(bn->d);
  bn->d = fresh;
  bn->dmax = static_cast<int>(words);
  return 1;
}

int bn_expand(BIGNUM* bn, size_t bits) {
  // Near the top of size_t the rounding below would wrap round to a tiny word count. Otherwise it
  // rounds up: 64 bits need one word, 65 bits need two.
  if (bits + (BN_BITS2 - 1) < bits) {
    TESSIL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  return bn_wexpand(bn, (bits + BN_BITS2 - 1) / BN_BITS2);
}

int bn_resize_words(BIGNUM* bn, size_t words) {
  // Shrinking is allowed only when the dropped words are zero, so the value never changes.
  if (words < width_of(bn)) {
    if (!bn_fits_in_words(bn, words)) {
      TESSIL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
      return 0;
    }
    bn->width = static_cast<int>(words);
    return 1;
  }
  if (!bn_wexpand(bn, words)) {
    return 0;
  }
  // Words between the old width and the new one may be left from an earlier, longer value, so they
  // are cleared before the width takes them in.
  tessil_memset(bn->d + bn->width, 0, sizeof(BN_ULONG) * (words - width_of(bn)));
  bn->width = static_cast<int>(words);
  return 1;
}

// Reads every excess word with no early exit, so the time depends on the widths and not on the
// values. When num covers the width the loop does not run and the answer is 1.
int bn_fits_in_words(const BIGNUM* bn, size_t num) {
  BN_ULONG mask = 0;
  for (size_t i = num; i < width_of(bn); i++) {
    mask = value_barrier_u64(mask | bn->d[i]);
  }
  return static_cast<int>(constant_time_is_zero_w(mask) & 1);
}

int bn_copy_words(BN_ULONG* out, size_t num, const BIGNUM* bn) {
  if (bn->neg) {
    TESSIL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  if (!bn_fits_in_words(bn, num)) {
    TESSIL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  // Both checks come before this first write, so a failed call leaves out untouched. The fill pads
  // the words above the number's width.
  tessil_memset(out, 0, sizeof(BN_ULONG) * num);
  const size_t n = width_of(bn) < num ? width_of(bn) : num;
  tessil_memcpy(out, bn->d, sizeof(BN_ULONG) * n);
  return 1;
}

// Stops at the highest non-zero word, so the time taken depends on how many zero words lie above
// it. {7, 0, 0} gives 1, and a number of zero words gives 0.
int bn_minimal_width(const BIGNUM* bn) {
  int w = bn->width;
  while (w > 0 && bn->d[w - 1] == 0) {
    w--;
  }
  return w;
}

void bn_set_minimal_width(BIGNUM* bn) {
  bn->width = bn_minimal_width(bn);
  // Zero must not keep a sign, because BN_cmp looks at the signs before it looks at the words.
  if (bn->width == 0) {
    bn->neg = 0;
  }
}

// The mask must be all ones, to take a, or zero, to take b. Both inputs are read in full either
// way.
void bn_select_words(BN_ULONG* r, BN_ULONG mask, const BN_ULONG* a, const BN_ULONG* b,
                     size_t num) {
  for (size_t i = 0; i < num; i++) {
    r[i] = constant_time_select_w(mask, a[i], b[i]);
  }
}

// ---- bits and sign ----

unsigned BN_num_bits_word(BN_ULONG w) {
  // Narrow by halves: where the upper half is non-zero, count its width and keep it.
  unsigned bits = 0;
  // For 0x500 the first hit is at half 8: bits is 8 and w is 5. At half 2 the upper part is 1, so
  // bits is 10 and w is 1. The last bit brings the result to 11.
  for (unsigned half = 32; half != 0; half /= 2) {
    const BN_ULONG upper = w >> half;
    const BN_ULONG mask = ~constant_time_is_zero_w(upper);
    bits += static_cast<unsigned>(half & mask);
    w = constant_time_select_w(mask, upper, w);
  }
  return bits + static_cast<unsigned>(w);
}

unsigned BN_num_bits(const BIGNUM* bn) {
  const int w = bn_minimal_width(bn);
  if (w == 0) {
    return 0;
  }
  // Each word below the top one counts in full: {0, 1} has 64 + 1 = 65 bits, which BN_num_bytes
  // rounds up to 9 bytes.
  return 64 * static_cast<unsigned>(w - 1) + BN_num_bits_word(bn->d[w - 1]);
}

unsigned BN_num_bytes(const BIGNUM* bn) { return (BN_num_bits(bn) + 7) / 8; }

int BN_is_negative(const BIGNUM* bn) { return bn->neg != 0; }

// Stores exactly 0 or 1, since the comparisons match the sign fields directly, and gives zero no
// sign.
void BN_set_negative(BIGNUM* bn, int sign) { bn->neg = sign != 0 && !BN_is_zero(bn); }

// ---- comparisons ----

int bn_cmp_words_consttime(const BN_ULONG* a, size_t a_len, const BN_ULONG* b, size_t b_len) {
  const size_t common = a_len < b_len ? a_len : b_len;
  // The running result as a word (-1, 0 or 1); the highest differing word decides.
  crypto_word_t ret = 0;
  // Runs from the lowest word up, and each differing word overrides the result so far. For {9, 1}
  // against {3, 2}, word 0 gives 1 and word 1 turns it into -1.
  for (size_t i = 0; i < common; i++) {
    const crypto_word_t eq = constant_time_eq_w(a[i], b[i]);
    const crypto_word_t lt = constant_time_lt_w(a[i], b[i]);
    ret = constant_time_select_w(eq, ret, constant_time_select_w(lt, ~crypto_word_t{0}, 1));
  }
  if (a_len < b_len) {
    crypto_word_t excess = 0;
    for (size_t i = a_len; i < b_len; i++) {
      excess = value_barrier_u64(excess | b[i]);
    }
    // A non-zero word above the length of a makes b larger, whatever the common words said.
    ret = constant_time_select_w(constant_time_is_zero_w(excess), ret, ~crypto_word_t{0});
  } else if (b_len < a_len) {
    crypto_word_t excess = 0;
    for (size_t i = b_len; i < a_len; i++) {
      excess = value_barrier_u64(excess | a[i]);
    }
    ret = constant_time_select_w(constant_time_is_zero_w(excess), ret, 1);
  }
  return static_cast<int>(static_cast<int64_t>(ret));
}

int bn_less_than_words(const BN_ULONG* a, const BN_ULONG* b, size_t len) {
  // The borrow out of a - b.
  BN_ULONG borrow = 0;
  for (size_t i = 0; i < len; i++) {
    // When a[i] is less than b[i] plus the borrow, the 128-bit difference wraps and its upper half
    // is all ones, so that half's low bit is the next borrow.
    const unsigned __int128 t =
        static_cast<unsigned __int128>(a[i]) - b[i] - static_cast<unsigned __int128>(borrow);
    borrow = value_barrier_u64(static_cast<BN_ULONG>(t >> 64) & 1);
  }
  return static_cast<int>(borrow);
}

BN_ULONG bn_less_than_word_mask(const BN_ULONG* a, size_t len, BN_ULONG b) {
  // An empty a is zero, which is less than every b except 0; there is no a[0] to read.
  if (len == 0) {
    return ~constant_time_is_zero_w(b);
  }
  BN_ULONG high = 0;
  for (size_t i = 1; i < len; i++) {
    high = value_barrier_u64(high | a[i]);
  }
  // a is below b only if its upper words are all zero: for b = 5, {3, 0} gives all ones and {3, 1}
  // gives 0.
  return constant_time_is_zero_w(high) & constant_time_lt_w(a[0], b);
}

int BN_ucmp(const BIGNUM* a, const BIGNUM* b) {
  return bn_cmp_words_consttime(a->d, width_of(a), b->d, width_of(b));
}

int BN_cmp(const BIGNUM* a, const BIGNUM* b) {
  if (a == nullptr || b == nullptr) {
    // A non-null number sorts before a null one, and two nulls are equal.
    if (a != nullptr) {
      return -1;
    }
    return b != nullptr ? 1 : 0;
  }
  if (a->neg != b->neg) {
    return a->neg ? -1 : 1;
  }
  const int ret = BN_ucmp(a, b);
  // Between two negative numbers the larger magnitude is the smaller value: for -3 and -5 BN_ucmp
  // gives -1, and the result is 1.
  return a->neg ? -ret : ret;
}

int BN_cmp_word(const BIGNUM* a, BN_ULONG w) {
  BIGNUM word;
  BN_init(&word);
  // The temporary number borrows the parameter itself, so nothing is allocated and nothing has to
  // be freed. Zero gets width 0.
  bn_set_static_words(&word, &w, w == 0 ? 0 : 1);
  return BN_cmp(a, &word);
}

int BN_equal_consttime(const BIGNUM* a, const BIGNUM* b) {
  const size_t common = width_of(a) < width_of(b) ? width_of(a) : width_of(b);
  BN_ULONG mask = 0;
  // At most one of these first two loops runs, for the wider operand. Its extra words must be
  // zero, so {5} and {5, 0} are equal.
  for (size_t i = common; i < width_of(a); i++) {
    mask = value_barrier_u64(mask | a->d[i]);
  }
  for (size_t i = common; i < width_of(b); i++) {
    mask = value_barrier_u64(mask | b->d[i]);
  }
  for (size_t i = 0; i < common; i++) {
    mask = value_barrier_u64(mask | (a->d[i] ^ b->d[i]));
  }
  mask |= static_cast<BN_ULONG>(a->neg ^ b->neg);
  return static_cast<int>(constant_time_is_zero_w(mask) & 1);
}

int BN_abs_is_word(const BIGNUM* bn, BN_ULONG w) {
  // With width 0 there is no word 0 to read.
  if (bn->width == 0) {
    return w == 0;
  }
  BN_ULONG mask = bn->d[0] ^ w;
  for (size_t i = 1; i < width_of(bn); i++) {
    mask = value_barrier_u64(mask | bn->d[i]);
  }
  return static_cast<int>(constant_time_is_zero_w(mask) & 1);
}

int BN_is_zero(const BIGNUM* bn) {
  BN_ULONG mask = 0;
  for (size_t i = 0; i < width_of(bn); i++) {
    mask = value_barrier_u64(mask | bn->d[i]);
  }
  return static_cast<int>(constant_time_is_zero_w(mask) & 1);
}

int BN_is_one(const BIGNUM* bn) { return bn->neg == 0 && BN_abs_is_word(bn, 1); }

int BN_is_word(const BIGNUM* bn, BN_ULONG w) {
  // The sign matters only for a non-zero w: -7 is not the word 7.
  return BN_abs_is_word(bn, w) && (w == 0 || bn->neg == 0);
}

int BN_is_odd(const BIGNUM* bn) { return bn->width > 0 && (bn->d[0] & 1) == 1; }

int BN_is_pow2(const BIGNUM* bn) {
  const int width = bn_minimal_width(bn);
  // Zero has to leave here, because the top word is read at width - 1 below.
  if (width == 0 || bn->neg) {
    return 0;
  }
  for (int i = 0; i < width - 1; i++) {
    if (bn->d[i] != 0) {
      return 0;
    }
  }
  const BN_ULONG top = bn->d[width - 1];
  // Subtracting 1 and masking removes the lowest set bit, so only a single-bit word gives 0: 8 & 7
  // is 0, 12 & 11 is 8.
  return (top & (top - 1)) == 0;
}

TESSIL_END_NAMESPACE
