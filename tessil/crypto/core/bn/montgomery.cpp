// Montgomery contexts (variable-time, constant-time and locked set-up), conversions into and
// out of Montgomery form, Montgomery products of numbers and of fixed-size word arrays, and
// bn_mul_mont, the one entry to the machine-level kernels.
#include <cstring>

#include "tessil/crypto/core/bn/bn.hpp"
#include "tessil/crypto/core/bn/internal.hpp"
#include "tessil/crypto/core/bn/mont_kernels.hpp"
#include "tessil/crypto/err/err.hpp"
#include "tessil/crypto/mem.hpp"
#include "tessil/crypto/thread.hpp"

// Builds the per-modulus data for Montgomery arithmetic and runs products and reductions with it.
// Set-up has two stages whose order matters: N and n0 are checked and stored first, then RR is
// derived, and the constant-time route already multiplies with the half-built context. Products of
// two or more words whose factors are as wide as N go to a kernel; other products are formed at
// double width and then reduced by bn_from_montgomery_in_place. Converting in is a product with
// RR, converting out a bare reduction.
TESSIL_BEGIN_NAMESPACE

// ---- life cycle ----

void bn_mont_ctx_init(BN_MONT_CTX* mont) {
  std::memset(mont, 0, sizeof(*mont));
  BN_init(&mont->RR);
  BN_init(&mont->N);
}

void bn_mont_ctx_cleanup(BN_MONT_CTX* mont) {
  BN_free(&mont->RR);
  BN_free(&mont->N);
}

BN_MONT_CTX* BN_MONT_CTX_new() {
  auto* mont = static_cast<BN_MONT_CTX*>(TESSIL_malloc(sizeof(BN_MONT_CTX)));
  if (mont == nullptr) {
    return nullptr;
  }
  bn_mont_ctx_init(mont);
  return mont;
}

void BN_MONT_CTX_free(BN_MONT_CTX* mont) {
  if (mont == nullptr) {
    return;
  }
  bn_mont_ctx_cleanup(mont);
  TESSIL_free(mont);
}

BN_MONT_CTX* BN_MONT_CTX_copy(BN_MONT_CTX* to, const BN_MONT_CTX* from) {
  if (to == from) {
    return to;
  }
  if (BN_copy(&to->RR, &from->RR) == nullptr || BN_copy(&to->N, &from->N) == nullptr) {
    return nullptr;
  }
  to->n0[0] = from->n0[0];
  to->n0[1] = from->n0[1];
  return to;
}

// ---- set-up ----

namespace {

// -w^-1 mod 2^64 for an odd w, in 64 fixed iterations (the invariant u 2 alpha - v beta =
// 2^(64 - i) is checked after each).
BN_ULONG bn_neg_inv_mod_r_u64(BN_ULONG w) {
  const BN_ULONG alpha = BN_ULONG{1} << 63;
  const BN_ULONG beta = w;
  BN_ULONG u = 1, v = 0;
  for (int i = 0; i < 64; i++) {
    const BN_ULONG mask = 0 - (u & 1);
    const BN_ULONG beta_if_odd = beta & mask;
    // This is (u + beta) / 2 without forming the sum, which may need 65 bits. With u = 1 and w = 3
    // it gives (2 >> 1) + 1 = 2. For an even u the mask leaves plain u / 2, with no branch on the
    // modulus's low word.
    u = ((u ^ beta_if_odd) >> 1) + (u & beta_if_odd);
    // v is even here, because u 2^64 - v beta is a power of two of at least 2 and beta is odd, so
    // the shift loses no bit. After the last step u 2^64 - v w = 1, hence v w = -1 mod 2^64; w = 3
    // gives v = 0x5555555555555555.
    v = (v >> 1) + (alpha & mask);
    const unsigned __int128 lhs = static_cast<unsigned __int128>(u) * 2 * alpha;
    const unsigned __int128 rhs = static_cast<unsigned __int128>(v) * beta;
    bn_check_secret_zero(static_cast<BN_ULONG>((lhs - rhs) != (static_cast<unsigned __int128>(1) << (63 - i))),
                         "the Montgomery inverse left its invariant");
  }
  return v;
}

}  // namespace

BN_ULONG bn_mont_n0(const BIGNUM* n) {
  // Only the lowest word matters: -N^-1 mod 2^64 depends on N mod 2^64.
  return bn_neg_inv_mod_r_u64(n->d[0]);
}

int bn_mont_ctx_set_N_and_n0(BN_MONT_CTX* mont, const BIGNUM* mod) {
  // The order of the checks decides the error reported: -4 is refused as even, not as negative.
  // Only an odd N has an inverse mod 2^64, which n0 depends on.
  if (BN_is_zero(mod)) {
    TESSIL_PUT_ERROR(BN, BN_R_DIV_BY_ZERO);
    return 0;
  }
  if (!BN_is_odd(mod)) {
    TESSIL_PUT_ERROR(BN, BN_R_CALLED_WITH_EVEN_MODULUS);
    return 0;
  }
  if (BN_is_negative(mod)) {
    TESSIL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  if (!bn_fits_in_words(mod, BN_MONTGOMERY_MAX_WORDS)) {
    TESSIL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  if (BN_copy(&mont->N, mod) == nullptr) {
    TESSIL_PUT_ERROR(BN, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  // The modulus's width is public: trimming it is allowed.
  bn_set_minimal_width(&mont->N);
  mont->n0[0] = bn_mont_n0(&mont->N);
  mont->n0[1] = 0;
  return 1;
}

int BN_MONT_CTX_set(BN_MONT_CTX* mont, const BIGNUM* mod, BN_CTX* ctx) {
  if (!bn_mont_ctx_set_N_and_n0(mont, mod)) {
    return 0;
  }
  BN_CTX* new_ctx = nullptr;
  if (ctx == nullptr) {
    new_ctx = BN_CTX_new();
    if (new_ctx == nullptr) {
      return 0;
    }
    ctx = new_ctx;
  }
  // R^2 mod N by long division: variable time, for public moduli.
  const int n = mont->N.width;
  BN_zero(&mont->RR);
  // With n = 4 the dividend is 2^512, and the remainder replaces it in RR. The resize pads RR to n
  // words, since BN_mod_mul_montgomery takes its kernel path only for operands exactly as wide as
  // N.
  const int ok = BN_set_bit(&mont->RR, 2 * BN_BITS2 * n) &&
                 BN_div(nullptr, &mont->RR, &mont->RR, &mont->N, ctx) &&
                 bn_resize_words(&mont->RR, static_cast<size_t>(n));
  BN_CTX_free(new_ctx);
  return ok;
}

BN_MONT_CTX* BN_MONT_CTX_new_for_modulus(const BIGNUM* mod, BN_CTX* ctx) {
  BN_MONT_CTX* mont = BN_MONT_CTX_new();
  if (mont == nullptr || !BN_MONT_CTX_set(mont, mod, ctx)) {
    BN_MONT_CTX_free(mont);
    return nullptr;
  }
  return mont;
}

int bn_mont_ctx_set_RR_consttime(BN_MONT_CTX* mont, BN_CTX* ctx) {
  const int n = mont->N.width;
  TESSIL_CHECK(!BN_is_zero(&mont->N) && !BN_is_negative(&mont->N) && BN_is_odd(&mont->N));
  TESSIL_CHECK(n > 0 && mont->N.d[n - 1] != 0);
  // The bit length is public here: the time depends on it and on n only.
  const unsigned bits = BN_num_bits(&mont->N);
  TESSIL_CHECK(bits != 0 && bits <= static_cast<unsigned>(BN_BITS2 * n));
  // N = 1 is the one odd modulus for which 2^(bits - 1) is not below N; everything is 0 mod 1, so
  // RR is 0.
  if (bits == 1) {
    BN_zero(&mont->RR);
  } else {
    // 2^(bits - 1) < N, doubled 64 n + n - bits + 1 times: RR = 2^(64 n + n) mod N, the
    // Montgomery form of 2^n. Six squarings give the form of 2^(64 n) = R, i.e. R^2 mod N.
    BN_zero(&mont->RR);
    // For n = 4 and a 255-bit N this starts at 2^254 and doubles 6 times to 2^260 = 2^4 R. The
    // squarings then take that 4 through 8, 16, 32, 64 and 128 to 256, which is R R.
    if (!BN_set_bit(&mont->RR, static_cast<int>(bits) - 1) ||
        !bn_mod_lshift_consttime(&mont->RR, &mont->RR,
                                 BN_BITS2 * n + n - static_cast<int>(bits) + 1, &mont->N, ctx)) {
      return 0;
    }
    for (int i = 0; i < 6; i++) {
      // This works before RR is complete, because a Montgomery product reads only N and n0 from
      // the context.
      if (!BN_mod_mul_montgomery(&mont->RR, &mont->RR, &mont->RR, mont, ctx)) {
        return 0;
      }
    }
  }
  return bn_resize_words(&mont->RR, static_cast<size_t>(n));
}

BN_MONT_CTX* BN_MONT_CTX_new_consttime(const BIGNUM* mod, BN_CTX* ctx) {
  BN_MONT_CTX* mont = BN_MONT_CTX_new();
  if (mont == nullptr || !bn_mont_ctx_set_N_and_n0(mont, mod) ||
      !bn_mont_ctx_set_RR_consttime(mont, ctx)) {
    BN_MONT_CTX_free(mont);
    return nullptr;
  }
  return mont;
}

int BN_MONT_CTX_set_locked(BN_MONT_CTX** pmont, CRYPTO_MUTEX* lock, const BIGNUM* mod,
                           BN_CTX* bn_ctx) {
  CRYPTO_MUTEX_lock_read(lock);
  BN_MONT_CTX* ctx = *pmont;
  CRYPTO_MUTEX_unlock_read(lock);
  // A context already there counts as success, and mod is not compared with its modulus, so one
  // pmont must go with one modulus.
  if (ctx != nullptr) {
    return 1;
  }
  CRYPTO_MUTEX_lock_write(lock);
  // Another thread may have filled *pmont between the two locks; without this second look its
  // context would be overwritten and leaked. After a failed build *pmont stays null, so a later
  // call tries again.
  if (*pmont == nullptr) {
    *pmont = BN_MONT_CTX_new_for_modulus(mod, bn_ctx);
  }
  const int ok = *pmont != nullptr;
  CRYPTO_MUTEX_unlock_write(lock);
  return ok;
}

// ---- reduction and conversions ----

int bn_from_montgomery_in_place(BN_ULONG* r, size_t num_r, BN_ULONG* a, size_t num_a,
                                const BN_MONT_CTX* mont) {
  const BN_ULONG* n = mont->N.d;
  const size_t num_n = static_cast<size_t>(mont->N.width);
  if (num_r != num_n || num_a != 2 * num_n) {
    TESSIL_PUT_ERROR(BN, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  const BN_ULONG n0 = mont->n0[0];
  BN_ULONG carry = 0;
  for (size_t i = 0; i < num_n; i++) {
    // The factor a[i] n0 makes the low word of the sum zero, so each round clears one word from
    // the bottom. For N = 3 and a = 1 the factor is 0x5555555555555555, the sum is 2^64, h is 1,
    // and the upper word becomes 1, which is 2^-64 mod 3.
    const BN_ULONG h = bn_mul_add_words(a + i, n, num_n, a[i] * n0);
    // a[i + n] += h + carry, with the carry out of that sum (h + carry may be 2^64).
    BN_ULONG c = bn_add_with_carry(a[i + num_n], h, 0, &a[i + num_n]);
    c += bn_add_with_carry(a[i + num_n], carry, 0, &a[i + num_n]);
    carry = c;
  }
  // The upper half plus carry is below 2 N as long as the input was below N R, so one conditional
  // subtraction is enough.
  bn_reduce_once(r, a + num_n, carry, n, num_n);
  return 1;
}

int BN_from_montgomery_word(BIGNUM* ret, BIGNUM* t, const BN_MONT_CTX* mont) {
  if (t->neg) {
    TESSIL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  const size_t n = static_cast<size_t>(mont->N.width);
  if (n == 0) {
    BN_zero(ret);
    return 1;
  }
  // t is used up as the working buffer. A value that needs more than 2 n words makes the resize
  // fail; a shorter one is padded with zeros.
  if (!bn_resize_words(t, 2 * n) || !bn_wexpand(ret, n)) {
    return 0;
  }
  ret->neg = 0;
  ret->width = static_cast<int>(n);
  return bn_from_montgomery_in_place(ret->d, n, t->d, 2 * n, mont);
}

int BN_from_montgomery(BIGNUM* r, const BIGNUM* a, const BN_MONT_CTX* mont, BN_CTX* ctx) {
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  if (t != nullptr && BN_copy(t, a) != nullptr) {
    ret = BN_from_montgomery_word(r, t, mont);
  }
  BN_CTX_end(ctx);
  return ret;
}

int BN_to_montgomery(BIGNUM* r, const BIGNUM* a, const BN_MONT_CTX* mont, BN_CTX* ctx) {
  return BN_mod_mul_montgomery(r, a, &mont->RR, mont, ctx);
}

int bn_one_to_montgomery(BIGNUM* r, const BN_MONT_CTX* mont, BN_CTX* ctx) {
  const BIGNUM* n = &mont->N;
  // Whether N has all 64 width(N) bits is its bit length, which is public (also for a secret
  // modulus such as a Miller-Rabin candidate).
  BN_ULONG top_bit = n->width > 0 ? n->d[n->width - 1] >> (BN_BITS2 - 1) : 0;
  bn_declassify(&top_bit, sizeof(top_bit));
  if (top_bit != 0) {
    // N > R / 2: R mod N = R - N, and N odd means the low word's negation never carries.
    if (!bn_wexpand(r, static_cast<size_t>(n->width))) {
      return 0;
    }
    r->d[0] = 0 - n->d[0];
    for (int i = 1; i < n->width; i++) {
      r->d[i] = ~n->d[i];
    }
    r->width = n->width;
    r->neg = 0;
    return 1;
  }
  // RR is R^2 mod N, so one reduction turns it into R mod N.
  return BN_from_montgomery(r, &mont->RR, mont, ctx);
}

int bn_less_than_montgomery_R(const BIGNUM* bn, const BN_MONT_CTX* mont) {
  return !BN_is_negative(bn) && bn_fits_in_words(bn, static_cast<size_t>(mont->N.width));
}

// ---- products ----

int BN_mod_mul_montgomery(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BN_MONT_CTX* mont,
                          BN_CTX* ctx) {
  if (a->neg || b->neg) {
    TESSIL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  const int n = mont->N.width;
  // Width decides here, not value: a factor with fewer words than N, or a one-word modulus, takes
  // the pool path below.
  if (n >= 2 && a->width == n && b->width == n) {
    // The kernel path: no allocation.
    if (!bn_wexpand(r, static_cast<size_t>(n))) {
      return 0;
    }
    TESSIL_CHECK(static_cast<size_t>(n) <= BN_MONTGOMERY_MAX_WORDS);
    TESSIL_CHECK(bn_mul_mont(r->d, a->d, b->d, mont->N.d, mont->n0, static_cast<size_t>(n)));
    r->neg = 0;
    r->width = n;
    return 1;
  }
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  if (t != nullptr &&
      (a == b ? bn_sqr_consttime(t, a, ctx) : bn_mul_consttime(t, a, b, ctx))) {
    ret = BN_from_montgomery_word(r, t, mont);
  }
  BN_CTX_end(ctx);
  return ret;
}

int bn_mul_mont(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np,
                const BN_ULONG* n0, size_t num) {
  // A square of 16 words goes to the squaring kernel, one of 12 falls through to the four-way
  // product, and 6 words end at the portable body. Equal contents at different addresses count as
  // a plain product.
  if (ap == bp && bn_sqr8x_mont_capable(num)) {
    const bool mulx = bn_mulx_adx_capable();
    bn_note_mul_path(mulx ? bn_mul_path::kMontSqrx8x : bn_mul_path::kMontSqr8x, 0);
    return bn_sqr8x_mont(rp, ap, mulx ? 1 : 0, np, n0, num);
  }
  if (bn_mul4x_mont_capable(num)) {
    if (bn_mulx4x_mont_capable(num)) {
      bn_note_mul_path(bn_mul_path::kMontX4x, 0);
      return bn_mulx4x_mont(rp, ap, bp, np, n0, num);
    }
    bn_note_mul_path(bn_mul_path::kMont4x, 0);
    return bn_mul4x_mont(rp, ap, bp, np, n0, num);
  }
  bn_note_mul_path(bn_mul_path::kMontNohw, 0);
  return bn_mul_mont_nohw(rp, ap, bp, np, n0, num);
}

// ---- fixed sizes (at most 9 words, no allocation) ----

void bn_mod_mul_montgomery_small(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, size_t num,
                                 const BN_MONT_CTX* mont) {
  TESSIL_CHECK(num == static_cast<size_t>(mont->N.width) && num <= BN_SMALL_MAX_WORDS);
  if (num >= 2) {
    TESSIL_CHECK(bn_mul_mont(r, a, b, mont->N.d, mont->n0, num));
    return;
  }
  BN_ULONG tmp[2 * BN_SMALL_MAX_WORDS];
  const size_t tmp_len = 2 * num;
  if (a == b) {
    bn_sqr_small(tmp, tmp_len, a, num);
  } else {
    bn_mul_small(tmp, tmp_len, a, num, b, num);
  }
  TESSIL_CHECK(bn_from_montgomery_in_place(r, num, tmp, tmp_len, mont));
  TESSIL_cleanse(tmp, sizeof(BN_ULONG) * tmp_len);
}

void bn_to_montgomery_small(BN_ULONG* r, const BN_ULONG* a, size_t num, const BN_MONT_CTX* mont) {
  bn_mod_mul_montgomery_small(r, a, mont->RR.d, num, mont);
}

void bn_from_montgomery_small(BN_ULONG* r, size_t num_r, const BN_ULONG* a, size_t num_a,
                              const BN_MONT_CTX* mont) {
  TESSIL_CHECK(num_r == static_cast<size_t>(mont->N.width) && num_r <= BN_SMALL_MAX_WORDS &&
               num_a <= 2 * num_r);
  // The zero fill supplies the high words when num_a is below 2 num_r, and the copy is needed
  // because the reduction overwrites its input.
  BN_ULONG tmp[2 * BN_SMALL_MAX_WORDS] = {0};
  tessil_memcpy(tmp, a, sizeof(BN_ULONG) * num_a);
  TESSIL_CHECK(bn_from_montgomery_in_place(r, num_r, tmp, 2 * num_r, mont));
  TESSIL_cleanse(tmp, sizeof(BN_ULONG) * 2 * num_r);
}

TESSIL_END_NAMESPACE
