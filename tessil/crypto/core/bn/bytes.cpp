// Big-endian byte strings to and from numbers.
#include "tessil/crypto/bytestring/bytestring.hpp"
#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/bn/internal.hpp"

// Converts between big-endian byte strings and arrays of 64-bit words stored least significant
// word first. BN_bin2bn sizes the number and lets bn_big_endian_to_words fill it, while the
// writers all end in bn_words_to_big_endian, which requires that the value fit. The sign is not
// encoded: reading clears it and writing ignores it.
TESSIL_BEGIN_NAMESPACE

int bn_fits_in_bytes(const BN_ULONG* words, size_t num_words, size_t len) {
  // The array read as 8 * num_words little-endian bytes.
  const auto* bytes = reinterpret_cast<const uint8_t*>(words);
  const size_t total = num_words * sizeof(BN_ULONG);
  BN_ULONG mask = 0;
  for (size_t i = len; i < total; i++) {
    // ORs in every byte past len with no early exit, so the time depends on the lengths and not on
    // where a nonzero byte lies.
    mask = value_barrier_u64(mask | bytes[i]);
  }
  return static_cast<int>(constant_time_is_zero_w(mask) & 1);
}

void bn_big_endian_to_words(BN_ULONG* out, size_t out_len, const uint8_t* in, size_t in_len) {
  TESSIL_CHECK(in_len <= out_len * sizeof(BN_ULONG));
  size_t i = 0;
  // Whole words from the end of the input, then the leading 1 to 7 bytes.
  while (in_len >= sizeof(BN_ULONG)) {
    out[i++] = CRYPTO_load_u64_be(in + in_len - sizeof(BN_ULONG));
    in_len -= sizeof(BN_ULONG);
  }
  // With 11 input bytes, word 0 took the last 8 and word 1 gets the leading 3.
  if (in_len != 0) {
    BN_ULONG word = 0;
    for (size_t j = 0; j < in_len; j++) {
      word = word << 8 | in[j];
    }
    out[i++] = word;
  }
  for (; i < out_len; i++) {
    out[i] = 0;
  }
}

void bn_words_to_big_endian(uint8_t* out, size_t out_len, const BN_ULONG* in, size_t in_len) {
  // The value is secret; that it fits is the caller's invariant, so the check's outcome is
  // public.
  const int fits = bn_fits_in_bytes(in, in_len, out_len);
  bn_declassify(&fits, sizeof(fits));
  TESSIL_CHECK(fits);
  const auto* bytes = reinterpret_cast<const uint8_t*>(in);
  const size_t total = in_len * sizeof(BN_ULONG);
  // Bytes of the value beyond out_len are dropped here; the check above has shown they are zero.
  const size_t n = out_len < total ? out_len : total;
  for (size_t i = 0; i < n; i++) {
    out[out_len - 1 - i] = bytes[i];
  }
  tessil_memset(out, 0, out_len - n);
}

void bn_assert_fits_in_bytes(const BIGNUM* bn, size_t num) {
  TESSIL_CHECK(bn_fits_in_bytes(bn->d, static_cast<size_t>(bn->width), num));
}

BIGNUM* BN_bin2bn(const uint8_t* in, size_t len, BIGNUM* ret) {
  // Set only for a number allocated here, so a failure never frees the caller's.
  BIGNUM* fresh = nullptr;
  if (ret == nullptr) {
    fresh = ret = BN_new();
    if (ret == nullptr) {
      return nullptr;
    }
  }
  if (len == 0) {
    ret->width = 0;
    ret->neg = 0;
    return ret;
  }
  // Rounds up without overflow: 9 bytes give 2 words. A len of 0 would wrap, hence the earlier
  // return.
  const size_t words = (len - 1) / sizeof(BN_ULONG) + 1;
  if (!bn_wexpand(ret, words)) {
    BN_free(fresh);
    return nullptr;
  }
  ret->width = static_cast<int>(words);
  ret->neg = 0;
  bn_big_endian_to_words(ret->d, words, in, len);
  return ret;
}

size_t BN_bn2bin(const BIGNUM* in, uint8_t* out) {
  const size_t n = BN_num_bytes(in);
  bn_words_to_big_endian(out, n, in->d, static_cast<size_t>(in->width));
  return n;
}

int BN_bn2bin_padded(uint8_t* out, size_t len, const BIGNUM* in) {
  // Tested first so that an oversized value returns 0 instead of failing the check in
  // bn_words_to_big_endian.
  if (!bn_fits_in_bytes(in->d, static_cast<size_t>(in->width), len)) {
    return 0;
  }
  bn_words_to_big_endian(out, len, in->d, static_cast<size_t>(in->width));
  return 1;
}

int BN_bn2cbb_padded(CBB* out, size_t len, const BIGNUM* in) {
  uint8_t* ptr;
  return CBB_add_space(out, &ptr, len) && BN_bn2bin_padded(ptr, len, in);
}

TESSIL_END_NAMESPACE
