// Random numbers: of a bit length with forced top and bottom bits, uniform in a range by
// rejection sampling, and the single-draw range value whose uniformity is reported as a secret.
#include <climits>

#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/rand/rand.hpp"
#include "tessil/crypto/err/err.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// The most draws rejection sampling makes before it gives up.
constexpr unsigned kMaxDraws = 99;

const uint8_t kNoAdditionalData[32] = {};

void fill_words(BN_ULONG* words, size_t num) {
  auto* buf = reinterpret_cast<uint8_t*>(words);
  const size_t len = num * sizeof(BN_ULONG);
  if (bn_rand_bytes_for_testing != nullptr && bn_rand_bytes_for_testing(buf, len)) {
    return;
  }
  RAND_bytes(buf, len);
}

void fill_words_with(BN_ULONG* words, size_t num, const uint8_t additional_data[32]) {
  auto* buf = reinterpret_cast<uint8_t*>(words);
  const size_t len = num * sizeof(BN_ULONG);
  if (bn_rand_bytes_for_testing != nullptr && bn_rand_bytes_for_testing(buf, len)) {
    return;
  }
  RAND_bytes_with_user_prediction_resistance(buf, len, additional_data);
}

}  // namespace

int BN_rand(BIGNUM* rnd, int bits, int top, int bottom) {
  if (rnd == nullptr) {
    return 0;
  }
  if (top != BN_RAND_TOP_ANY && top != BN_RAND_TOP_ONE && top != BN_RAND_TOP_TWO) {
    TESSIL_PUT_ERROR(BN, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  if (bottom != BN_RAND_BOTTOM_ANY && bottom != BN_RAND_BOTTOM_ODD) {
    TESSIL_PUT_ERROR(BN, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  // A negative count has no meaning; refused before anything is touched.
  if (bits < 0 || bits > INT_MAX - (BN_BITS2 - 1)) {
    TESSIL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  if (bits == 0) {
    BN_zero(rnd);
    return 1;
  }
  const size_t words = (static_cast<size_t>(bits) + BN_BITS2 - 1) / BN_BITS2;
  const unsigned bit = static_cast<unsigned>(bits - 1) % BN_BITS2;
  const BN_ULONG mask = bit == BN_BITS2 - 1 ? BN_MASK2 : (BN_ULONG{1} << (bit + 1)) - 1;
  if (!bn_wexpand(rnd, words)) {
    return 0;
  }
  fill_words(rnd->d, words);
  BN_ULONG* d = rnd->d;
  d[words - 1] &= mask;
  if (top != BN_RAND_TOP_ANY) {
    if (top == BN_RAND_TOP_TWO && bits > 1) {
      if (bit == 0) {
        // The two top bits straddle a word boundary.
        d[words - 1] |= 1;
        d[words - 2] |= BN_ULONG{1} << (BN_BITS2 - 1);
      } else {
        d[words - 1] |= BN_ULONG{3} << (bit - 1);
      }
    } else {
      d[words - 1] |= BN_ULONG{1} << bit;
    }
  }
  if (bottom == BN_RAND_BOTTOM_ODD) {
    d[0] |= 1;
  }
  rnd->neg = 0;
  rnd->width = static_cast<int>(words);
  return 1;
}

int BN_pseudo_rand(BIGNUM* rnd, int bits, int top, int bottom) {
  return BN_rand(rnd, bits, top, bottom);
}

int bn_range_to_mask(size_t* out_words, BN_ULONG* out_mask, BN_ULONG min_inclusive,
                     const BN_ULONG* max_exclusive, size_t len) {
  // The maximum is public: its significant words are found by a plain scan.
  size_t words = len;
  while (words > 0 && max_exclusive[words - 1] == 0) {
    words--;
  }
  if (words == 0 || (words == 1 && max_exclusive[0] <= min_inclusive)) {
    TESSIL_PUT_ERROR(BN, BN_R_INVALID_RANGE);
    return 0;
  }
  BN_ULONG mask = max_exclusive[words - 1];
  mask |= mask >> 1;
  mask |= mask >> 2;
  mask |= mask >> 4;
  mask |= mask >> 8;
  mask |= mask >> 16;
  mask |= mask >> 32;
  *out_words = words;
  *out_mask = mask;
  return 1;
}

int bn_in_range_words(const BN_ULONG* a, BN_ULONG min_inclusive, const BN_ULONG* max_exclusive,
                      size_t len) {
  crypto_word_t at_least_min = BN_MASK2;
  if (min_inclusive != 0) {
    at_least_min = ~bn_less_than_word_mask(a, len, min_inclusive);
  }
  return static_cast<int>(at_least_min & 1) & bn_less_than_words(a, max_exclusive, len);
}

int bn_rand_range_words(BN_ULONG* out, BN_ULONG min_inclusive, const BN_ULONG* max_exclusive,
                        size_t len, const uint8_t additional_data[32]) {
  size_t words;
  BN_ULONG mask;
  if (!bn_range_to_mask(&words, &mask, min_inclusive, max_exclusive, len)) {
    return 0;
  }
  tessil_memset(out + words, 0, sizeof(BN_ULONG) * (len - words));
  // Masking keeps each draw below twice the maximum, so most draws are accepted.
  for (unsigned draw = 0; draw < kMaxDraws; draw++) {
    fill_words_with(out, words, additional_data);
    out[words - 1] &= mask;
    if (bn_in_range_words(out, min_inclusive, max_exclusive, words)) {
      return 1;
    }
  }
  TESSIL_PUT_ERROR(BN, BN_R_TOO_MANY_ITERATIONS);
  return 0;
}

int BN_rand_range_ex(BIGNUM* r, BN_ULONG min_inclusive, const BIGNUM* max_exclusive) {
  const size_t width = static_cast<size_t>(max_exclusive->width);
  if (!bn_wexpand(r, width) ||
      !bn_rand_range_words(r->d, min_inclusive, max_exclusive->d, width, kNoAdditionalData)) {
    return 0;
  }
  r->neg = 0;
  r->width = max_exclusive->width;
  return 1;
}

int bn_rand_secret_range(BIGNUM* r, int* out_is_uniform, BN_ULONG min_inclusive,
                         const BIGNUM* max_exclusive) {
  size_t words;
  BN_ULONG mask;
  if (!bn_range_to_mask(&words, &mask, min_inclusive, max_exclusive->d,
                        static_cast<size_t>(max_exclusive->width)) ||
      !bn_wexpand(r, words)) {
    return 0;
  }
  // The fallback below needs a top word below the maximum's whose low word can hold the
  // minimum: with one word that means min_inclusive <= mask >> 1.
  if (words == 1 && min_inclusive > (mask >> 1)) {
    TESSIL_PUT_ERROR(BN, BN_R_INVALID_RANGE);
    return 0;
  }
  fill_words(r->d, words);
  r->d[words - 1] &= mask;
  const int inside = bn_in_range_words(r->d, min_inclusive, max_exclusive->d, words);
  *out_is_uniform = inside;
  // An out-of-range draw becomes one with the minimum's bits in its low word and a top word
  // below the maximum's; an in-range draw is left as it is. No branch on `inside`.
  const crypto_word_t in_range = 0 - static_cast<crypto_word_t>(value_barrier_u32(static_cast<uint32_t>(inside)));
  r->d[0] |= constant_time_select_w(in_range, 0, min_inclusive);
  r->d[words - 1] &= constant_time_select_w(in_range, BN_MASK2, mask >> 1);
  TESSIL_CHECK(bn_in_range_words(r->d, min_inclusive, max_exclusive->d, words));
  r->neg = 0;
  r->width = static_cast<int>(words);
  return 1;
}

TESSIL_END_NAMESPACE
