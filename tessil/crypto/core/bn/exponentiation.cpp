// Modular exponentiation in Montgomery form: the variable-time sliding window for public
// exponents, the fixed 5-bit window with a table fetch that reads every entry for secret ones
// (with the machine-level fast paths), the paired form for the two CRT halves, the double
// exponentiation, and the fixed-size forms of the curve code.
#include <cstring>

#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/bn/mont_kernels.hpp"
#include "tessil/crypto/core/bn/rsaz.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"

TESSIL_BEGIN_NAMESPACE

namespace {

// The sliding window's width by the exponent's bit length (there is no window of 2).
int window_bits_for_exponent_size(size_t bits) {
  if (bits > 671) {
    return 6;
  }
  if (bits > 239) {
    return 5;
  }
  if (bits > 79) {
    return 4;
  }
  if (bits > 23) {
    return 3;
  }
  return 1;
}

// The checks every BIGNUM form makes, in order: odd, non-negative modulus; 0 <= a < m. The
// comparison of a with m is the one step whose outcome depends on a; it is made public.
int check_exp_arguments(const BIGNUM* a, const BIGNUM* m) {
  // A valid modulus is odd: the test reveals nothing of one (a Miller-Rabin candidate is secret).
  int m_is_odd = BN_is_odd(m);
  bn_declassify(&m_is_odd, sizeof(m_is_odd));
  if (!m_is_odd) {
    TESSIL_PUT_ERROR(BN, BN_R_CALLED_WITH_EVEN_MODULUS);
    return 0;
  }
  if (m->neg) {
    TESSIL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  int cmp = BN_ucmp(a, m);
  bn_declassify(&cmp, sizeof(cmp));
  if (a->neg || cmp >= 0) {
    TESSIL_PUT_ERROR(BN, BN_R_INPUT_NOT_REDUCED);
    return 0;
  }
  return 1;
}

// a^0: 1, or 0 modulo 1.
int exp_of_zero(BIGNUM* r, const BIGNUM* m) {
  if (BN_abs_is_word(m, 1)) {
    BN_zero(r);
    return 1;
  }
  return BN_one(r);
}

// The plain-layout table of the generic path: entry `index` at words index n ... index n + n - 1.
void copy_to_prebuf(const BIGNUM* b, size_t n, BN_ULONG* table, size_t index) {
  TESSIL_CHECK(static_cast<size_t>(b->width) == n);
  std::memcpy(table + index * n, b->d, n * sizeof(BN_ULONG));
}

// b = entry `index` (secret), reading all 32 entries in full.
void copy_from_prebuf(BIGNUM* b, size_t n, const BN_ULONG* table, size_t index) {
  TESSIL_CHECK(static_cast<size_t>(b->dmax) >= n);
  std::memset(b->d, 0, n * sizeof(BN_ULONG));
  for (size_t k = 0; k < 32; k++) {
    // x = index XOR k is zero exactly for the chosen entry: (NOT x AND (x - 1)) has its sign bit
    // set then and only then.
    const BN_ULONG x = static_cast<BN_ULONG>(index ^ k);
    const BN_ULONG mask = constant_time_msb_w(~x & (x - 1));
    for (size_t j = 0; j < n; j++) {
      b->d[j] |= table[k * n + j] & mask;
    }
  }
  b->width = static_cast<int>(n);
}

// A number whose words live in the power buffer.
void init_buffer_number(BIGNUM* bn, BN_ULONG* words, size_t n) {
  bn->d = words;
  bn->width = 0;
  bn->dmax = static_cast<int>(n);
  bn->neg = 0;
  bn->flags = BN_FLG_STATIC_DATA;
}

// The stack power buffer: 280 n bytes for n <= 19, and the 1024-bit vector routine's storage.
constexpr size_t kStackPowerBufferBytes = kRsazAvx2StorageBytes;

}  // namespace

int BN_mod_exp_mont(BIGNUM* rr, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx,
                    const BN_MONT_CTX* mont) {
  if (!check_exp_arguments(a, m)) {
    return 0;
  }
  const int bits = static_cast<int>(BN_num_bits(p));
  if (bits == 0) {
    return exp_of_zero(rr, m);
  }

  int ret = 0;
  BN_MONT_CTX* new_mont = nullptr;
  BIGNUM* val[32];
  BN_CTX_start(ctx);
  BIGNUM* r = BN_CTX_get(ctx);
  val[0] = BN_CTX_get(ctx);
  if (r == nullptr || val[0] == nullptr) {
    goto err;
  }
  if (mont == nullptr) {
    new_mont = BN_MONT_CTX_new_consttime(m, ctx);
    if (new_mont == nullptr) {
      goto err;
    }
    mont = new_mont;
  }

  {
    // T[k] = a^(2k + 1) in Montgomery form.
    const int window = window_bits_for_exponent_size(static_cast<size_t>(bits));
    if (!BN_to_montgomery(val[0], a, mont, ctx)) {
      goto err;
    }
    if (window > 1) {
      BIGNUM* d = BN_CTX_get(ctx);
      if (d == nullptr || !BN_mod_mul_montgomery(d, val[0], val[0], mont, ctx)) {
        goto err;
      }
      for (int k = 1; k < (1 << (window - 1)); k++) {
        val[k] = BN_CTX_get(ctx);
        if (val[k] == nullptr || !BN_mod_mul_montgomery(val[k], val[k - 1], d, mont, ctx)) {
          goto err;
        }
      }
    }

    bool r_is_one = true;
    int wstart = bits - 1;  // the top set bit
    for (;;) {
      if (!BN_is_bit_set(p, wstart)) {
        if (!r_is_one && !BN_mod_mul_montgomery(r, r, r, mont, ctx)) {
          goto err;
        }
        if (wstart == 0) {
          break;
        }
        wstart--;
        continue;
      }
      // The longest window of at most `window` bits from wstart down that ends in a one.
      int wvalue = 1;
      int wend = 0;
      for (int j = 1; j < window && j <= wstart; j++) {
        if (BN_is_bit_set(p, wstart - j)) {
          wvalue = (wvalue << (j - wend)) | 1;
          wend = j;
        }
      }
      TESSIL_CHECK((wvalue >> window) == 0);
      if (r_is_one) {
        if (BN_copy(r, val[wvalue >> 1]) == nullptr) {
          goto err;
        }
      } else {
        for (int j = 0; j <= wend; j++) {
          if (!BN_mod_mul_montgomery(r, r, r, mont, ctx)) {
            goto err;
          }
        }
        if (!BN_mod_mul_montgomery(r, r, val[wvalue >> 1], mont, ctx)) {
          goto err;
        }
      }
      r_is_one = false;
      if (wstart == wend) {
        break;
      }
      wstart -= wend + 1;
    }
    TESSIL_CHECK(!r_is_one);
    if (!BN_from_montgomery(rr, r, mont, ctx)) {
      goto err;
    }
    ret = 1;
  }

err:
  BN_MONT_CTX_free(new_mont);
  BN_CTX_end(ctx);
  return ret;
}

int BN_mod_exp_mont_consttime(BIGNUM* rr, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m,
                              BN_CTX* ctx, const BN_MONT_CTX* mont) {
  if (!check_exp_arguments(a, m)) {
    return 0;
  }
  // Only p's width is public: a zero stored in one word or more runs the whole ladder.
  if (p->width == 0) {
    return exp_of_zero(rr, m);
  }

  int ret = 0;
  BN_MONT_CTX* new_mont = nullptr;
  alignas(64) uint8_t storage[kStackPowerBufferBytes];
  BN_ULONG* powerbuf = nullptr;
  void* powerbuf_free = nullptr;
  size_t powerbuf_len = 0;
  if (mont == nullptr) {
    new_mont = BN_MONT_CTX_new_consttime(m, ctx);
    if (new_mont == nullptr) {
      return 0;
    }
    mont = new_mont;
  }

  {
    const size_t top = static_cast<size_t>(mont->N.width);
    TESSIL_CHECK(top >= 1 && top <= BN_MONTGOMERY_MAX_WORDS);

    if (a->width == 16 && p->width == 16 && BN_num_bits(m) == 1024 && rsaz_avx2_preferred()) {
      if (!bn_wexpand(rr, 16)) {
        goto err;
      }
      RSAZ_1024_mod_exp_avx2(rr->d, a->d, p->d, m->d, mont->RR.d, mont->n0[0], storage);
      rr->width = 16;
      rr->neg = 0;
      ret = 1;
      goto err;
    }

    // 32 powers, the accumulator, the base and a copy of N: 35 top words, 64-byte aligned.
    powerbuf_len = 35 * top * sizeof(BN_ULONG);
    if (powerbuf_len <= sizeof(storage)) {
      powerbuf = reinterpret_cast<BN_ULONG*>(storage);
    } else {
      powerbuf_free = TESSIL_zalloc(powerbuf_len + 64);
      if (powerbuf_free == nullptr) {
        goto err;
      }
      powerbuf = static_cast<BN_ULONG*>(align_pointer(powerbuf_free, 64));
    }
    std::memset(powerbuf, 0, powerbuf_len);

    BIGNUM acc, am;
    init_buffer_number(&acc, powerbuf + 32 * top, top);
    init_buffer_number(&am, powerbuf + 33 * top, top);
    if (!bn_one_to_montgomery(&acc, mont, ctx) || !bn_resize_words(&acc, top) ||
        !BN_to_montgomery(&am, a, mont, ctx) || !bn_resize_words(&am, top)) {
      goto err;
    }
    TESSIL_CHECK(bn_less_than_montgomery_R(&am, mont));

    // The exponent as exactly 64 width(p) bits; the first window takes (i mod 5) + 1 bits so that
    // every later one is 5 bits ending on an index i with i mod 5 = 4.
    const int total_bits = p->width * BN_BITS2;
    int i = total_bits - 1;
    const int first_bits = i % 5 + 1;
    size_t wvalue = 0;
    for (int k = 0; k < first_bits; k++, i--) {
      wvalue = (wvalue << 1) | static_cast<size_t>(BN_is_bit_set(p, i));
    }

    if (top >= 2) {
      const BN_ULONG* n0 = mont->n0;
      BN_ULONG* np = powerbuf + 34 * top;
      std::memcpy(np, mont->N.d, top * sizeof(BN_ULONG));

      // The table: 1, am, am^2 and the powers of two by squaring, then every odd power by one
      // multiplication and its doublings by squaring.
      bn_scatter5(acc.d, top, powerbuf, 0);
      bn_scatter5(am.d, top, powerbuf, 1);
      bn_mul_mont(acc.d, am.d, am.d, np, n0, top);
      bn_scatter5(acc.d, top, powerbuf, 2);
      for (size_t k = 4; k < 32; k *= 2) {
        bn_mul_mont(acc.d, acc.d, acc.d, np, n0, top);
        bn_scatter5(acc.d, top, powerbuf, k);
      }
      for (size_t k = 3; k < 32; k += 2) {
        bn_mul_mont_gather5(acc.d, am.d, powerbuf, np, n0, top, k - 1);
        bn_scatter5(acc.d, top, powerbuf, k);
        for (size_t j = 2 * k; j < 32; j *= 2) {
          bn_mul_mont(acc.d, acc.d, acc.d, np, n0, top);
          bn_scatter5(acc.d, top, powerbuf, j);
        }
      }

      bn_gather5(acc.d, top, powerbuf, wvalue);
      if (top % 8 != 0) {
        while (i >= 0) {
          wvalue = 0;
          for (int k = 0; k < 5; k++, i--) {
            bn_mul_mont(acc.d, acc.d, acc.d, np, n0, top);
            wvalue = (wvalue << 1) | static_cast<size_t>(BN_is_bit_set(p, i));
          }
          bn_mul_mont_gather5(acc.d, acc.d, powerbuf, np, n0, top, wvalue);
        }
      } else {
        // The window bits [i - 4, i] straight from p's little-endian bytes; near the top only
        // the last byte is loaded, so no load passes the end of p's words.
        const auto* p_bytes = reinterpret_cast<const uint8_t*>(p->d);
        const size_t last_byte = static_cast<size_t>(p->width) * BN_BYTES - 1;
        while (i >= 0) {
          TESSIL_CHECK(i % 5 == 4);
          const size_t low = static_cast<size_t>(i - 4);
          size_t window;
          if (i >= total_bits - 4) {
            window = p_bytes[last_byte];
          } else {
            window = static_cast<size_t>(p_bytes[low / 8]) |
                     (static_cast<size_t>(p_bytes[low / 8 + 1]) << 8);
          }
          wvalue = (window >> (low % 8)) & 31;
          i -= 5;
          bn_power5(acc.d, acc.d, powerbuf, np, n0, top, wvalue);
        }
      }
    } else {
      // One word: the plain table and the Montgomery products of the number code.
      copy_to_prebuf(&acc, top, powerbuf, 0);
      copy_to_prebuf(&am, top, powerbuf, 1);
      if (!BN_mod_mul_montgomery(&acc, &am, &am, mont, ctx)) {
        goto err;
      }
      copy_to_prebuf(&acc, top, powerbuf, 2);
      for (size_t k = 3; k < 32; k++) {
        if (!BN_mod_mul_montgomery(&acc, &am, &acc, mont, ctx)) {
          goto err;
        }
        copy_to_prebuf(&acc, top, powerbuf, k);
      }
      copy_from_prebuf(&acc, top, powerbuf, wvalue);
      while (i >= 0) {
        wvalue = 0;
        for (int k = 0; k < 5; k++, i--) {
          if (!BN_mod_mul_montgomery(&acc, &acc, &acc, mont, ctx)) {
            goto err;
          }
          wvalue = (wvalue << 1) | static_cast<size_t>(BN_is_bit_set(p, i));
        }
        copy_from_prebuf(&am, top, powerbuf, wvalue);
        if (!BN_mod_mul_montgomery(&acc, &acc, &am, mont, ctx)) {
          goto err;
        }
      }
    }
    TESSIL_CHECK(i == -1);

    // The accumulator is below R but perhaps not below N: leaving Montgomery form reduces it.
    acc.width = static_cast<int>(top);
    if (!BN_from_montgomery(rr, &acc, mont, ctx)) {
      goto err;
    }
    ret = 1;
  }

err:
  BN_MONT_CTX_free(new_mont);
  if (powerbuf_free != nullptr) {
    TESSIL_free(powerbuf_free);
  } else if (powerbuf != nullptr) {
    TESSIL_cleanse(powerbuf, powerbuf_len);
  }
  return ret;
}

int BN_mod_exp_mont_consttime_x2(BIGNUM* rr1, const BIGNUM* a1, const BIGNUM* p1,
                                 const BIGNUM* m1, const BN_MONT_CTX* in_mont1, BIGNUM* rr2,
                                 const BIGNUM* a2, const BIGNUM* p2, const BIGNUM* m2,
                                 const BN_MONT_CTX* in_mont2, BN_CTX* ctx) {
  const int widthn = a1->width;
  const bool sizes_match = (widthn == 16 || widthn == 24 || widthn == 32) &&
                           a2->width == widthn && p1->width == widthn && p2->width == widthn &&
                           BN_num_bits(m1) == static_cast<unsigned>(BN_BITS2 * widthn) &&
                           BN_num_bits(m2) == static_cast<unsigned>(BN_BITS2 * widthn);
  if (sizes_match && rsaz_avx512_x2_capable()) {
    if (!bn_wexpand(rr1, static_cast<size_t>(widthn)) ||
        !bn_wexpand(rr2, static_cast<size_t>(widthn))) {
      return 0;
    }
    if (!BN_is_odd(m1) || !BN_is_odd(m2)) {
      TESSIL_PUT_ERROR(BN, BN_R_CALLED_WITH_EVEN_MODULUS);
      return 0;
    }
    if (m1->neg || m2->neg) {
      TESSIL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
      return 0;
    }
    int cmp1 = BN_ucmp(a1, m1);
    int cmp2 = BN_ucmp(a2, m2);
    bn_declassify(&cmp1, sizeof(cmp1));
    bn_declassify(&cmp2, sizeof(cmp2));
    if (a1->neg || cmp1 >= 0 || a2->neg || cmp2 >= 0) {
      TESSIL_PUT_ERROR(BN, BN_R_INPUT_NOT_REDUCED);
      return 0;
    }
    // A missing context is built here, as the two-call path would: the result must not depend
    // on the processor.
    BN_MONT_CTX* new_mont1 = nullptr;
    BN_MONT_CTX* new_mont2 = nullptr;
    const BN_MONT_CTX* mont1 = in_mont1;
    const BN_MONT_CTX* mont2 = in_mont2;
    int ret = 0;
    if (mont1 == nullptr) {
      mont1 = new_mont1 = BN_MONT_CTX_new_consttime(m1, ctx);
    }
    if (mont1 != nullptr && mont2 == nullptr) {
      mont2 = new_mont2 = BN_MONT_CTX_new_consttime(m2, ctx);
    }
    if (mont1 != nullptr && mont2 != nullptr) {
      ret = RSAZ_mod_exp_avx512_x2(rr1->d, a1->d, p1->d, m1->d, mont1->RR.d, mont1->n0[0],
                                   rr2->d, a2->d, p2->d, m2->d, mont2->RR.d, mont2->n0[0],
                                   BN_num_bits(m1));
      if (ret) {
        rr1->width = rr2->width = widthn;
        rr1->neg = rr2->neg = 0;
      }
    }
    BN_MONT_CTX_free(new_mont1);
    BN_MONT_CTX_free(new_mont2);
    return ret;
  }
  // Both always run.
  const int ret1 = BN_mod_exp_mont_consttime(rr1, a1, p1, m1, ctx, in_mont1);
  const int ret2 = BN_mod_exp_mont_consttime(rr2, a2, p2, m2, ctx, in_mont2);
  return ret1 && ret2;
}

int BN_mod_exp2_mont(BIGNUM* rr, const BIGNUM* a1, const BIGNUM* p1, const BIGNUM* a2,
                     const BIGNUM* p2, const BIGNUM* m, BN_CTX* ctx, const BN_MONT_CTX* mont) {
  BIGNUM tmp;
  BN_init(&tmp);
  int ret = 0;
  BN_MONT_CTX* new_mont = nullptr;
  if (mont == nullptr) {
    new_mont = BN_MONT_CTX_new_for_modulus(m, ctx);
    if (new_mont == nullptr) {
      goto err;
    }
    mont = new_mont;
  }
  // rr = a1^p1, tmp = a2^p2, then rr R tmp R^-1 = a1^p1 a2^p2.
  if (!BN_mod_exp_mont(rr, a1, p1, m, ctx, mont) || !BN_mod_exp_mont(&tmp, a2, p2, m, ctx, mont) ||
      !BN_to_montgomery(rr, rr, mont, ctx) || !BN_mod_mul_montgomery(rr, rr, &tmp, mont, ctx)) {
    goto err;
  }
  ret = 1;
err:
  BN_MONT_CTX_free(new_mont);
  BN_free(&tmp);
  return ret;
}

void bn_mod_exp_mont_small(BN_ULONG* r, const BN_ULONG* a, size_t num, const BN_ULONG* p,
                           size_t num_p, const BN_MONT_CTX* mont) {
  TESSIL_CHECK(num == static_cast<size_t>(mont->N.width) && num <= BN_SMALL_MAX_WORDS);
  TESSIL_CHECK(num_p < (size_t{1} << 58));
  TESSIL_CHECK(BN_is_odd(&mont->N));

  // The exponent's length, skipping its zero top words.
  while (num_p != 0 && p[num_p - 1] == 0) {
    num_p--;
  }
  if (num_p == 0) {
    bn_from_montgomery_small(r, num, mont->RR.d, num, mont);
    return;
  }
  const size_t bits = BN_num_bits_word(p[num_p - 1]) + (num_p - 1) * BN_BITS2;
  TESSIL_CHECK(bits != 0);
  int window = window_bits_for_exponent_size(bits);
  if (window > 5) {
    window = 5;  // the table has 16 entries
  }

  // val[k] = a^(2k + 1), d = a^2.
  BN_ULONG val[16][BN_SMALL_MAX_WORDS];
  BN_ULONG d[BN_SMALL_MAX_WORDS];
  std::memcpy(val[0], a, num * sizeof(BN_ULONG));
  if (window > 1) {
    bn_mod_mul_montgomery_small(d, val[0], val[0], num, mont);
    for (int k = 1; k < (1 << (window - 1)); k++) {
      bn_mod_mul_montgomery_small(val[k], val[k - 1], d, num, mont);
    }
  }

  bool r_is_one = true;
  size_t wstart = bits - 1;
  for (;;) {
    if (!bn_is_bit_set_words(p, num_p, wstart)) {
      if (!r_is_one) {
        bn_mod_mul_montgomery_small(r, r, r, num, mont);
      }
      if (wstart == 0) {
        break;
      }
      wstart--;
      continue;
    }
    unsigned wvalue = 1;
    size_t wend = 0;
    for (size_t j = 1; j < static_cast<size_t>(window) && j <= wstart; j++) {
      if (bn_is_bit_set_words(p, num_p, wstart - j)) {
        wvalue = (wvalue << (j - wend)) | 1;
        wend = j;
      }
    }
    TESSIL_CHECK((wvalue >> window) == 0);
    if (r_is_one) {
      std::memcpy(r, val[wvalue >> 1], num * sizeof(BN_ULONG));
    } else {
      for (size_t j = 0; j <= wend; j++) {
        bn_mod_mul_montgomery_small(r, r, r, num, mont);
      }
      bn_mod_mul_montgomery_small(r, r, val[wvalue >> 1], num, mont);
    }
    r_is_one = false;
    if (wstart == wend) {
      break;
    }
    wstart -= wend + 1;
  }
  TESSIL_CHECK(!r_is_one);
  TESSIL_cleanse(val, sizeof(val));
  TESSIL_cleanse(d, sizeof(d));
}

void bn_mod_inverse0_prime_mont_small(BN_ULONG* r, const BN_ULONG* a, size_t num,
                                      const BN_MONT_CTX* mont) {
  TESSIL_CHECK(num == static_cast<size_t>(mont->N.width) && num <= BN_SMALL_MAX_WORDS);
  // N - 2, a public exponent: the variable-time form is fine, the base stays secret.
  BN_ULONG p_minus_two[BN_SMALL_MAX_WORDS];
  const BN_ULONG* p = mont->N.d;
  BN_ULONG borrow = bn_sub_with_borrow(p[0], 2, 0, &p_minus_two[0]);
  for (size_t i = 1; i < num; i++) {
    borrow = bn_sub_with_borrow(p[i], 0, borrow, &p_minus_two[i]);
  }
  TESSIL_CHECK(borrow == 0);
  bn_mod_exp_mont_small(r, a, num, p_minus_two, num, mont);
}

TESSIL_END_NAMESPACE
